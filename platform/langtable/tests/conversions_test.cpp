#include <gtest/gtest.h>

#include "platform/langtable/conversions.h"

using qarv::lang::ArgKind;
using qarv::lang::printfArguments;
using qarv::lang::sameArguments;

struct ConversionCase {
  const char* text;
  bool accepted;
  std::vector<ArgKind> kinds;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.text; }

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, AreReadAsArgumentKinds) {
  std::vector<ArgKind> kinds;
  EXPECT_EQ(printfArguments(GetParam().text, kinds), GetParam().accepted) << GetParam().text;
  if (GetParam().accepted) {
    EXPECT_EQ(kinds, GetParam().kinds) << GetParam().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conversions,
    ::testing::Values(
        ConversionCase{"no conversions, 100%% sure", true, {}},
        ConversionCase{"Total: %d, Current: %d-%d", true, {ArgKind::Int, ArgKind::Int, ArgKind::Int}},
        ConversionCase{"%-10s|%05.2f|%x|%c|%hhu", true,
                       {ArgKind::String, ArgKind::Double, ArgKind::Int, ArgKind::Int, ArgKind::Int}},
        ConversionCase{"%ld %lld %zu %jd %td %Lf %p %lf", true,
                       {ArgKind::Long, ArgKind::LongLong, ArgKind::Size, ArgKind::IntMax,
                        ArgKind::PtrDiff, ArgKind::LongDouble, ArgKind::Pointer, ArgKind::Double}},
        ConversionCase{"wrote %n bytes", false, {}},
        ConversionCase{"%1$s", false, {}},
        ConversionCase{"%*d", false, {}},
        ConversionCase{"%.*s", false, {}},
        ConversionCase{"%ls", false, {}},
        ConversionCase{"%lc", false, {}},
        ConversionCase{"%m", false, {}},
        ConversionCase{"CPU(%)", false, {}},
        ConversionCase{"ends with %", false, {}},
        ConversionCase{"%99999d", false, {}},
        ConversionCase{"%.1000f", false, {}},
        ConversionCase{"%Ld", false, {}}));

TEST(Conversions, SameArgumentsComparesKindsInOrder) {
  EXPECT_TRUE(sameArguments("Entre %s et %s.", "%s%s"));
  EXPECT_TRUE(sameArguments("%u of %x", "%d%d"));  // same argument size and passing
  EXPECT_FALSE(sameArguments("%d and %s", "%s%d"));
  EXPECT_FALSE(sameArguments("%s", "%s%s"));
  EXPECT_FALSE(sameArguments("%s%s%s", "%s%s"));
  EXPECT_FALSE(sameArguments("%ld", "%d"));
  EXPECT_FALSE(sameArguments("%n", ""));
}
