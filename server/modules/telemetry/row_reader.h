#pragma once
// Texts of the current result row cut to the byte limits of the wire records.

#include <string>

#include "platform/datavault/datavault.h"

namespace telemetry {

// Column `column` (from 1) as text of at most maxBytes bytes, cut at a whole UTF-8 character.
std::string columnText(DbConnection* conn, int column, int maxBytes);

}  // namespace telemetry
