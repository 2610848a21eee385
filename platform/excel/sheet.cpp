#include "platform/excel/sheet.h"

#include <algorithm>

namespace excel {

std::optional<std::pair<int, int>> parseCellRef(std::string_view ref) {
  size_t i = 0;
  long long column = 0, row = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  size_t letters = i;
  while (i < ref.size() && i - letters < 3) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + (c - 'A' + 1);
    ++i;
  }
  if (i == letters) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits < 8) {
    row = row * 10 + (ref[i] - '0');
    ++i;
  }
  if (i == digits || i != ref.size()) return std::nullopt;
  if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) return std::nullopt;
  return std::make_pair(static_cast<int>(row), static_cast<int>(column));
}

std::optional<CellRange> parseRange(std::string_view text) {
  size_t colon = text.find(':');
  auto a = parseCellRef(text.substr(0, colon));
  if (!a) return std::nullopt;
  auto b = a;
  if (colon != std::string_view::npos) b = parseCellRef(text.substr(colon + 1));
  if (!b) return std::nullopt;
  CellRange r;
  r.firstRow = std::min(a->first, b->first);
  r.lastRow = std::max(a->first, b->first);
  r.firstColumn = std::min(a->second, b->second);
  r.lastColumn = std::max(a->second, b->second);
  return r;
}

CellValue Sheet::at(int row, int column) const {
  auto it = cells.find({row, column});
  return it == cells.end() ? CellValue::empty() : it->second;
}

}  // namespace excel
