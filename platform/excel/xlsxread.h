#pragma once
// Reads the active worksheet of an .xlsx workbook into a sheet: cell values only (shared, inline
// and formula texts, numbers, truth values). Anything that is not a readable workbook gives
// NotAWorkbook.
//
// Easy to get wrong: a small file can inflate to gigabytes, and an archive entry may lie about its
// size. So the sheet and its shared strings are read as they inflate, never whole; only the cells of
// the rows and columns asked for are kept, and only the shared strings those cells name; every part
// is bounded by the bytes it inflates to and the sheet by the cells it keeps. Beyond a bound the
// workbook is refused (TooLarge), never cut short.

#include <cstdint>
#include <string>

#include "platform/excel/sheet.h"

namespace excel {

struct ReadLimits {
  int columns = kMaxColumns;            // cells of columns 1..columns are kept, the others skipped
  int rows = kMaxRows;                  // a filled cell of a kept column below this row refuses the sheet
  int64_t partBytes = int64_t{256} << 20;  // inflated bytes of any one part
  int64_t cells = 2000000;              // cells kept
};

enum class ReadResult { Ok, NotAWorkbook, TooLarge };

ReadResult readWorkbook(const std::string& path, Sheet& out, const ReadLimits& limits = {});

}  // namespace excel
