#include "platform/excel/excel.h"

#include <sys/stat.h>

#include "platform/excel/sheet.h"
#include "platform/excel/xlsxread.h"
#include "platform/excel/xlsxsave.h"

namespace excel {
namespace {

bool inSheet(int row, int column) {
  return row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns;
}

// Runs `f`, turning an allocation failure (the one thing the sheet code can throw) into `failed`.
template <typename F, typename R>
R guarded(F&& f, R failed) noexcept {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}

}  // namespace

Excel::Excel() = default;
Excel::~Excel() = default;

bool Excel::open(const std::string& fileName, int mode) {
  return guarded(
      [&] {
        auto next = std::make_unique<Sheet>();
        if (mode != kCreateNew) {
          struct stat st;
          if (fileName.empty() || stat(fileName.c_str(), &st) != 0) return false;
          tooLarge_ = false;
          const ReadResult read = readWorkbook(fileName, *next, limits_);
          tooLarge_ = read == ReadResult::TooLarge;
          if (read != ReadResult::Ok) return false;
        }
        close();
        sheet_ = std::move(next);
        opened_ = true;
        return true;
      },
      false);
}

void Excel::close() {
  sheet_.reset();
  opened_ = false;
}

bool Excel::saveAs(const std::string& fileName) {
  if (!opened_) return false;
  return guarded([&] { return saveWorkbook(*sheet_, fileName); }, false);
}

CellValue Excel::getCellValue(int row, int column) const {
  if (!opened_) return CellValue();
  return guarded([&] { return sheet_->at(row, column); }, CellValue());
}

bool Excel::setCellValue(int row, int column, const CellValue& value) {
  if (!opened_ || !inSheet(row, column)) return false;
  return guarded(
      [&] {
        std::string text = value.toText();
        if (text.empty())
          sheet_->cells.erase({row, column});
        else
          sheet_->cells[{row, column}] = CellValue::text(std::move(text));
        return true;
      },
      false);
}

int Excel::countAlong(bool down) const {
  int n = 1;
  if (sheet_->at(1, 1).toText().empty()) return 1;
  while (!(down ? sheet_->at(n + 1, 1) : sheet_->at(1, n + 1)).toText().empty()) ++n;
  return n;
}

int Excel::getRowCount() {
  if (!opened_) return 0;
  usedRows_ = countAlong(true);
  return usedRows_;
}

int Excel::getColumnCount() {
  if (!opened_) return 0;
  usedColumns_ = countAlong(false);
  return usedColumns_;
}

int Excel::getSheetCount() const { return opened_ ? sheet_->sheetCount : 0; }

bool Excel::setColumnWidth(int column, int width) {
  if (!opened_ || !inSheet(1, column) || width < 0 || width > 255) return false;
  return guarded(
      [&] {
        sheet_->columnWidths[column] = width;
        return true;
      },
      false);
}

bool Excel::setRangeProperty(const std::string& range, const std::string& property, int value) {
  if (!opened_ || property != "HorizontalAlignment") return false;
  auto r = parseRange(range);
  if (!r) return false;
  return guarded(
      [&] {
        sheet_->formats.push_back({*r, std::nullopt, value});
        return true;
      },
      false);
}

bool Excel::setRangeNumberFormat(const std::string& range, const std::string& format) {
  if (!opened_) return false;
  auto r = parseRange(range);
  if (!r) return false;
  return guarded(
      [&] {
        sheet_->formats.push_back({*r, format, std::nullopt});
        return true;
      },
      false);
}

}  // namespace excel
