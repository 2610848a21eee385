#include "platform/excel/sheet.h"

#include <gtest/gtest.h>

#include "platform/excel/cellvalue.h"

namespace excel {
namespace {

struct RefCase {
  const char* text;
  int row, column;  // 0: refused
};

TEST(CellRef, ParsesCellsInsideTheSheetOnly) {
  const RefCase cases[] = {
      {"A1", 1, 1},           {"b7", 7, 2},        {"$K$101", 101, 11},  {"XFD1048576", 1048576, 16384},
      {"XFE1", 0, 0},         {"A1048577", 0, 0},  {"A0", 0, 0},         {"1A", 0, 0},
      {"A", 0, 0},            {"", 0, 0},          {"A1 ", 0, 0},        {"AAAA1", 0, 0},
  };
  for (const auto& c : cases) {
    auto ref = parseCellRef(c.text);
    if (c.row == 0) {
      EXPECT_FALSE(ref) << c.text;
    } else {
      ASSERT_TRUE(ref) << c.text;
      EXPECT_EQ(*ref, std::make_pair(c.row, c.column)) << c.text;
    }
  }
}

TEST(CellRange, EitherCornerFirst) {
  auto r = parseRange("K101:A1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->firstRow, 1);
  EXPECT_EQ(r->lastRow, 101);
  EXPECT_EQ(r->firstColumn, 1);
  EXPECT_EQ(r->lastColumn, 11);
  EXPECT_FALSE(parseRange("A1:"));
  EXPECT_FALSE(parseRange("A1:B2:C3"));
}

struct TextCase {
  CellValue value;
  const char* text;
};

TEST(CellValueText, AsTheSheetShowsIt) {
  const TextCase cases[] = {
      {CellValue(), ""},
      {CellValue::empty(), ""},
      {CellValue::number(42), "42"},
      {CellValue::number(1.5), "1.5"},
      {CellValue::number(-0.25), "-0.25"},
      {CellValue::number(0.1 + 0.2), "0.3"},
      {CellValue::number(123456789012.0), "123456789012"},
      {CellValue::boolean(true), "TRUE"},
      {CellValue::text("001122"), "001122"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.toText(), c.text);
}

}  // namespace
}  // namespace excel
