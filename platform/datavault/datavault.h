#pragma once
// Database layer: a pool of MariaDB/MySQL connections and the statements run on them.
//
// Return convention: operations that can fail return 0 on success and 1 on failure
// (db_query, db_exec, db_commit, ...); the error is then kept on the connection and on the
// calling thread (db_get_last_errno/db_get_last_error).
// A connection serves one thread at a time; the pool hands connections to many threads at once.
// Connections run with automatic commit off and the utf8mb4 character set.
//
// Values never go into statement text: use the bound forms (db_query_params/db_exec_params, or
// db_query_bind/db_exec_bind of "platform/datavault/bind.h"). The plain forms are for fixed
// statements only (DDL, SELECTs without values).
//
// A connection that the server dropped is connected again on its next use and the statement is
// retried once, unless the connection held uncommitted changes: then the statement fails, and
// db_rollback (or returning the connection) clears the way for the next use.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbPool DbPool;
typedef struct DbConnection DbConnection;

// Kinds of db_get_field_value.
enum {
  DB_FIELD_SMALLINT = 4,
  DB_FIELD_SMALLINT2 = 5,
  DB_FIELD_INT = 6,
  DB_FIELD_INT64 = 7,
  DB_FIELD_TEXT = 16
};

// Bound values.
enum { DB_PARAM_NULL = 0, DB_PARAM_INT64 = 1, DB_PARAM_DOUBLE = 2, DB_PARAM_TEXT = 3 };

typedef struct DbParam {
  int type;               // DB_PARAM_*
  long long int_value;    // DB_PARAM_INT64
  double double_value;    // DB_PARAM_DOUBLE
  const char* text;       // DB_PARAM_TEXT; a null pointer binds NULL
  long length;            // bytes of text; negative: up to its zero byte
} DbParam;

static inline DbParam db_param_null(void) {
  DbParam p = {DB_PARAM_NULL, 0, 0.0, 0, 0};
  return p;
}
static inline DbParam db_param_int(long long v) {
  DbParam p = {DB_PARAM_INT64, v, 0.0, 0, 0};
  return p;
}
static inline DbParam db_param_double(double v) {
  DbParam p = {DB_PARAM_DOUBLE, 0, v, 0, 0};
  return p;
}
static inline DbParam db_param_text(const char* s) {
  DbParam p = {DB_PARAM_TEXT, 0, 0.0, s, -1};
  return p;
}
static inline DbParam db_param_text_n(const char* s, long length) {
  DbParam p = {DB_PARAM_TEXT, 0, 0.0, s, length};
  return p;
}

// Once per process before the first db_open (db_open also starts the layer when it was not).
// The argument is kept for the callers' form and not used.
int db_init(int flags);
// Ends the layer at exit: closes every pool still open. No other call may run at the same time.
void db_destory(void);

// Opens a pool of `size` connections; every connection must come up. kind and flags are kept for
// the callers' form and not used. Null on failure (error on the calling thread).
DbPool* db_open(int kind, int flags, int size, const char* database, const char* host, int port,
                const char* user, const char* password);
// Closes the pool: idle connections at once, connections still taken when they are returned.
// Later db_get_connection calls on it give null. The handle stays valid until db_destory.
void db_close(DbPool* pool);
// How long db_get_connection waits for a free connection (default 5000 ms; 0: no wait).
void db_set_connection_wait(DbPool* pool, int milliseconds);

// The number of connections the pool holds; 0 for a null pool.
int db_pool_size(DbPool* pool);

// A free connection, waiting up to the pool's wait time; null when none came, or the pool is null
// or closed.
DbConnection* db_get_connection(DbPool* pool);
// Gives the connection back: its result is released and uncommitted changes are rolled back.
void db_free_connection(DbPool* pool, DbConnection* conn);
// A connection of its own to the database of `like`, outside every pool: for a statement that must
// stay out of the transaction open on `like` (DDL, which commits it). Null when none could be made;
// closed with db_close_apart.
DbConnection* db_connect_apart(DbConnection* like);
void db_close_apart(DbConnection* conn);

// Number and text of the connection's last failure; with a null connection, of the calling
// thread's last failure (also a failed db_open or db_get_connection). 0 and "" when none.
// The text stays valid until the next call on the connection or thread.
int db_get_last_errno(DbConnection* conn);
const char* db_get_last_error(DbConnection* conn);
// The last failure's number when an insert or update hit a UNIQUE key that another row holds.
enum { DB_ERR_DUPLICATE_KEY = 1062 };
// Whether a failure's number says that the server could not be reached (its link lost, or none could
// be made), not that it refused the statement.
bool db_server_away(int errnum);

// Runs a statement and attaches its result (placed before its first row). 1 on failure.
// The previous result of the connection is released first.
int db_query(DbConnection* conn, const char* sql);
int db_query_params(DbConnection* conn, const char* sql, const DbParam* params, int count);
// 1 when no further row follows; else the next (at first: the first) row is current.
int db_move_next_row(DbConnection* conn);
// 1 when there is no row; else the first row is current.
int db_move_first_row(DbConnection* conn);
// Rows of the current result; 0 when none.
int db_get_rows(DbConnection* conn);
// Writes column `column` (from 1, in select-list order) of the current row as zero-terminated text
// into out (size bytes). NULL gives "". A text longer than size - 1 bytes is cut at the last whole
// UTF-8 character that fits; a number that does not fit gives "" and 1 (a cut number would be a
// wrong value). 1 also for no current row, a column out of range or an unknown kind.
int db_get_field_value(DbConnection* conn, int column, int kind, char* out, int size);
// The raw bytes of a column of the current row: *data null for NULL. Valid until the row moves
// or the result is released. 1 on failure.
int db_get_field_data(DbConnection* conn, int column, const char** data, unsigned long* length);
// Frees the current result (also done by the next query and when the connection is returned).
void db_release_result(DbConnection* conn);

// Runs a change statement (insert, update, delete, create, ...). 1 on failure; the caller then
// calls db_rollback, else db_commit.
int db_exec(DbConnection* conn, const char* sql);
int db_exec_params(DbConnection* conn, const char* sql, const DbParam* params, int count);
// The auto-increment id that the connection's last successful change statement generated;
// 0 when it generated none or conn is null.
long long db_increase_id(DbConnection* conn);
// Rows of the connection's last successful change statement: written by an INSERT or DELETE, matched
// by an UPDATE (also those that already held the new values).
long long db_affected_rows(DbConnection* conn);
int db_commit(DbConnection* conn);
int db_rollback(DbConnection* conn);

#ifdef __cplusplus
}
#endif
