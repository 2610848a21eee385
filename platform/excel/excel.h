#pragma once
// The spreadsheet wrapper behind the device import and export: one worksheet held in memory,
// read from an .xlsx workbook or started empty, and written back as a new workbook.
// Failures come back as results; nothing here throws, so a worker thread can use it freely.

#include <memory>
#include <string>

#include "platform/excel/cellvalue.h"
#include "platform/excel/xlsxread.h"

namespace excel {

struct Sheet;

class Excel {
 public:
  // Modes of open().
  static constexpr int kOpenExisting = 0;
  static constexpr int kCreateNew = 1;

  Excel();
  ~Excel();
  Excel(const Excel&) = delete;
  Excel& operator=(const Excel&) = delete;

  // Mode 0 reads the workbook's active sheet; mode 1 starts an empty workbook and ignores the
  // name. False for a missing file or one that is not a workbook; an open sheet then stays open.
  bool open(const std::string& fileName, int mode);
  void close();
  // Whether the workbook was written completely; a failed save leaves an existing file as it was.
  bool saveAs(const std::string& fileName);

  CellValue getCellValue(int row, int column) const;  // Null while nothing is open
  // Stores the value's text form. False while nothing is open or outside the sheet.
  bool setCellValue(int row, int column, const CellValue& value);

  // The filled cells of column 1 (row 1) above the first empty one; 1 when the first is empty.
  int getRowCount();
  int getColumnCount();
  int getSheetCount() const;

  bool setColumnWidth(int column, int width);
  // "HorizontalAlignment" is the one property a range takes (1 general, 2 left, 3 centre, 4 right).
  bool setRangeProperty(const std::string& range, const std::string& property, int value);
  bool setRangeNumberFormat(const std::string& range, const std::string& format);

  // Bounds of the next open() in mode 0 (xlsxread.h); a workbook beyond them is refused and
  // tooLarge() then says so.
  void setReadLimits(const ReadLimits& limits) { limits_ = limits; }
  bool tooLarge() const { return tooLarge_; }

  bool isOpened() const { return opened_; }
  int usedRows() const { return usedRows_; }
  int usedColumns() const { return usedColumns_; }

 private:
  int countAlong(bool down) const;

  std::unique_ptr<Sheet> sheet_;
  bool opened_ = false;
  ReadLimits limits_;
  bool tooLarge_ = false;
  int usedRows_ = 0;
  int usedColumns_ = 0;
};

}  // namespace excel
