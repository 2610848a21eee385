#pragma once
// Writes a sheet as a one-sheet .xlsx workbook. The file appears under its name only when it was
// written completely; on any failure the target stays as it was and false is returned.

#include <string>

#include "platform/excel/sheet.h"

namespace excel {

bool saveWorkbook(const Sheet& sheet, const std::string& path);

}  // namespace excel
