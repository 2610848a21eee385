/*
 * Reads a column through a zero-filled buffer one byte over the limit; a failed read gives an
 * empty text.
 */
#include "server/modules/telemetry/row_reader.h"

#include <vector>

namespace telemetry {

std::string columnText(DbConnection* conn, int column, int maxBytes) {
  std::vector<char> buf(static_cast<size_t>(maxBytes) + 1, '\0');
  if (db_get_field_value(conn, column, DB_FIELD_TEXT, buf.data(), static_cast<int>(buf.size())) != 0) return "";
  return buf.data();
}

}  // namespace telemetry
