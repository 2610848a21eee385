// Whole field values for the C++ face.
#include "platform/datavault/bind.h"

#include <climits>

namespace dv {

std::string fieldText(DbConnection* conn, int column) {
  const char* data = nullptr;
  unsigned long length = 0;
  if (db_get_field_data(conn, column, &data, &length) != 0 || !data) return {};
  return std::string(data, length);
}

long long fieldInt64(DbConnection* conn, int column) {
  const char* data = nullptr;
  unsigned long length = 0;
  if (db_get_field_data(conn, column, &data, &length) != 0 || !data) return 0;
  unsigned long i = 0;
  bool negative = false;
  if (i < length && (data[i] == '-' || data[i] == '+')) negative = data[i++] == '-';
  // Accumulate as a negative number so that the most negative value fits; saturate on overflow.
  long long v = 0;
  for (; i < length && data[i] >= '0' && data[i] <= '9'; ++i) {
    int d = data[i] - '0';
    if (v < (LLONG_MIN + d) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    v = v * 10 - d;
  }
  if (negative) return v;
  return v == LLONG_MIN ? LLONG_MAX : -v;
}

bool fieldIsNull(DbConnection* conn, int column) {
  const char* data = nullptr;
  unsigned long length = 0;
  return db_get_field_data(conn, column, &data, &length) == 0 && !data;
}

}  // namespace dv
