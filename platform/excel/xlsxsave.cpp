#include "platform/excel/xlsxsave.h"

#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/toolbelt/atomicfile.h"

namespace excel {
namespace {

// Formatting an empty cell costs a cell record; beyond this many the empty cells stay plain.
constexpr long long kMaxFormattedBlanks = 2'000'000;

uint8_t alignmentOf(int value) {
  switch (value) {
    case 2: case -4131: return LXW_ALIGN_LEFT;
    case 3: case -4108: return LXW_ALIGN_CENTER;
    case 4: case -4152: return LXW_ALIGN_RIGHT;
    case 5: return LXW_ALIGN_FILL;
    case 6: case -4130: return LXW_ALIGN_JUSTIFY;
    case 7: return LXW_ALIGN_CENTER_ACROSS;
    case 8: case -4117: return LXW_ALIGN_DISTRIBUTED;
    default: return LXW_ALIGN_NONE;
  }
}

// One workbook format per distinct (number format, alignment) pair that a cell needs.
class Formats {
 public:
  Formats(lxw_workbook* wb, const Sheet& sheet) : wb_(wb), sheet_(sheet) {}

  lxw_format* forCell(int row, int column) {
    std::string number;
    int align = 0;
    bool any = false;
    for (const auto& f : sheet_.formats) {
      if (!f.range.contains(row, column)) continue;
      if (f.numberFormat) number = *f.numberFormat, any = true;
      if (f.horizontalAlignment) align = *f.horizontalAlignment, any = true;
    }
    if (!any) return nullptr;
    auto key = std::make_pair(number, align);
    auto it = made_.find(key);
    if (it != made_.end()) return it->second;
    lxw_format* f = workbook_add_format(wb_);
    if (!number.empty()) format_set_num_format(f, number.c_str());
    if (uint8_t a = alignmentOf(align)) format_set_align(f, a);
    made_[key] = f;
    return f;
  }

 private:
  lxw_workbook* wb_;
  const Sheet& sheet_;
  std::map<std::pair<std::string, int>, lxw_format*> made_;
};

bool writeCells(lxw_worksheet* ws, Formats& formats, const Sheet& sheet) {
  for (const auto& [column, width] : sheet.columnWidths)
    if (worksheet_set_column(ws, column - 1, column - 1, width, nullptr) != LXW_NO_ERROR) return false;
  for (const auto& [pos, value] : sheet.cells) {
    auto [row, column] = pos;
    lxw_format* f = formats.forCell(row, column);
    lxw_error e = LXW_NO_ERROR;
    switch (value.kind()) {
      case CellValue::Kind::Number:
        e = worksheet_write_number(ws, row - 1, column - 1, value.numberValue(), f);
        break;
      case CellValue::Kind::Boolean:
        e = worksheet_write_boolean(ws, row - 1, column - 1, value.numberValue() != 0, f);
        break;
      default:
        e = worksheet_write_string(ws, row - 1, column - 1, value.toText().c_str(), f);
    }
    if (e != LXW_NO_ERROR) return false;
  }
  long long blanks = 0;
  for (const auto& rf : sheet.formats) blanks += rf.range.area();
  if (blanks > kMaxFormattedBlanks) return true;
  for (const auto& rf : sheet.formats)
    for (int r = rf.range.firstRow; r <= rf.range.lastRow; ++r)
      for (int c = rf.range.firstColumn; c <= rf.range.lastColumn; ++c)
        if (!sheet.cells.count({r, c})) worksheet_write_blank(ws, r - 1, c - 1, formats.forCell(r, c));
  return true;
}

bool readAll(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  data = s.str();
  return !in.bad();
}

}  // namespace

bool saveWorkbook(const Sheet& sheet, const std::string& path) {
  if (path.empty()) return false;
  // The workbook is built in a private file first; only a complete one is moved into place.
  std::error_code ec;
  std::string scratch = (std::filesystem::temp_directory_path(ec) / "qarv-xlsx-XXXXXX").string();
  int fd = mkstemp(scratch.data());
  if (fd < 0) return false;
  close(fd);

  bool ok = false;
  if (lxw_workbook* wb = workbook_new(scratch.c_str())) {
    bool written = false;
    if (lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr)) {
      Formats formats(wb, sheet);
      written = writeCells(ws, formats, sheet);
    }
    ok = workbook_close(wb) == LXW_NO_ERROR && written;
  }
  std::string data;
  ok = ok && readAll(scratch, data) && !data.empty();
  unlink(scratch.c_str());
  return ok && toolbelt::writeFileAtomically(path, data, 0644);
}

}  // namespace excel
