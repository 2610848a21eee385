#pragma once
// Reads the active worksheet of an .xlsx workbook into a sheet: cell values only (shared, inline
// and formula texts, numbers, truth values). Anything that is not a readable workbook gives false.

#include <string>

#include "platform/excel/sheet.h"

namespace excel {

bool readWorkbook(const std::string& path, Sheet& out);

}  // namespace excel
