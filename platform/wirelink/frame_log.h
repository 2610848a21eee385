#pragma once
// Log entries of a request handler, all in the form "<Command> <what>", through qarv_log with the
// integers 3 (ERR) and 7 ahead of the module tag; info() writes an ordinary outcome (an empty list)
// at 6 (INFO), since an operator who filters the log for errors must not meet it there.

namespace qarv::packet {

struct LogContext {
  const char* tag = nullptr;      // module tag, "PROVISION" or "TELEMETRY"; null: nothing is logged
  const char* command = nullptr;  // the handler's command, "AddConfigTemplate"

  // "<Command> <operation> '<field>' failed : <text>"; without a field "<Command> <operation> failed : <text>".
  void codecFailed(const char* operation, const char* field, const char* text) const;
  // "<Command> recvData failed."
  void recvFailed() const;
  // "<Command> db_get_connection failed : [<err>] {<text>}."
  void dbConnectionFailed(int err, const char* text) const;
  // "<Command> " followed by the formatted text.
  void note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // The same at level INFO.
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace qarv::packet
