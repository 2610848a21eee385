#pragma once
// C++ face of the database layer: statements with bound values given as plain arguments, and
// field values read whole. Rows are the same current rows that db_move_next_row moves.
//
//   if (db_exec_bind(conn, "UPDATE t_x SET NAME=? WHERE ID=?", name, id) == 1) { db_rollback(conn); ... }
//   if (db_query_bind(conn, "SELECT ID, NAME FROM t_x WHERE TYPE=?", type) == 0)
//     while (db_move_next_row(conn) == 0) use(db_field_int(conn, 1), db_field_text(conn, 2));
//
// Accepted values: integers (bound as 64-bit), double, const char* (null binds NULL), std::string,
// std::string_view, nullptr, std::optional of these (empty binds NULL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datavault/datavault.h"

namespace dv {

inline DbParam param(std::nullptr_t) { return db_param_null(); }
inline DbParam param(bool v) { return db_param_int(v ? 1 : 0); }
inline DbParam param(int v) { return db_param_int(v); }
inline DbParam param(long v) { return db_param_int(v); }
inline DbParam param(long long v) { return db_param_int(v); }
inline DbParam param(unsigned v) { return db_param_int(v); }
inline DbParam param(unsigned long v) { return db_param_int(static_cast<long long>(v)); }
inline DbParam param(unsigned long long v) { return db_param_int(static_cast<long long>(v)); }
inline DbParam param(double v) { return db_param_double(v); }
inline DbParam param(const char* v) { return v ? db_param_text(v) : db_param_null(); }
inline DbParam param(std::string_view v) { return db_param_text_n(v.data(), static_cast<long>(v.size())); }
inline DbParam param(const std::string& v) { return db_param_text_n(v.data(), static_cast<long>(v.size())); }
template <class T>
DbParam param(const std::optional<T>& v) {
  return v ? param(*v) : db_param_null();
}

// Whole text of a column of the current row; "" for NULL or no row.
std::string fieldText(DbConnection* conn, int column);
// A column read as a number: leading sign and digits; no number (or NULL) gives 0.
long long fieldInt64(DbConnection* conn, int column);
bool fieldIsNull(DbConnection* conn, int column);

}  // namespace dv

// 0 success, 1 failure, as db_exec_params/db_query_params.
template <class... A>
int db_exec_bind(DbConnection* conn, const char* sql, const A&... args) {
  const DbParam params[sizeof...(A) + 1] = {dv::param(args)..., db_param_null()};
  return db_exec_params(conn, sql, params, static_cast<int>(sizeof...(A)));
}

// One change committed on its own: 1 when it was stored, 0 after a rollback.
template <class... A>
int db_exec_commit(DbConnection* conn, const char* sql, const A&... args) {
  if (db_exec_bind(conn, sql, args...) != 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

template <class... A>
int db_query_bind(DbConnection* conn, const char* sql, const A&... args) {
  const DbParam params[sizeof...(A) + 1] = {dv::param(args)..., db_param_null()};
  return db_query_params(conn, sql, params, static_cast<int>(sizeof...(A)));
}

inline std::string db_field_text(DbConnection* conn, int column) { return dv::fieldText(conn, column); }
inline long long db_field_int64(DbConnection* conn, int column) { return dv::fieldInt64(conn, column); }
// Values outside the 32-bit range are clamped to it.
inline int db_field_int(DbConnection* conn, int column) {
  long long v = dv::fieldInt64(conn, column);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}
