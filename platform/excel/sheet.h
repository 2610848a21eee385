#pragma once
// The in-memory worksheet behind the wrapper: the cells that hold something, the column widths
// and the formats given to ranges. Rows and columns count from 1, as a sheet shows them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/excel/cellvalue.h"

namespace excel {

// The largest sheet the file format allows.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

struct CellRange {
  int firstRow = 1, firstColumn = 1, lastRow = 1, lastColumn = 1;
  bool contains(int row, int column) const {
    return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
  }
  long long area() const {
    return static_cast<long long>(lastRow - firstRow + 1) * (lastColumn - firstColumn + 1);
  }
};

// "B7" -> (7, 2); nothing for a text that is not one cell inside the sheet's limits.
std::optional<std::pair<int, int>> parseCellRef(std::string_view ref);
// "A1:K101" or "C3" (either corner first); nothing for any other text.
std::optional<CellRange> parseRange(std::string_view text);

struct RangeFormat {
  CellRange range;
  std::optional<std::string> numberFormat;
  std::optional<int> horizontalAlignment;
};

struct Sheet {
  std::map<std::pair<int, int>, CellValue> cells;  // (row, column); empty cells are absent
  std::map<int, double> columnWidths;
  std::vector<RangeFormat> formats;  // later entries win
  int sheetCount = 1;                // sheets of the workbook this one came from

  CellValue at(int row, int column) const;
};

}  // namespace excel
