/*
 * Formats log lines about packet handling, each led by the context's command, and passes them to
 * qarv_log. A context without a tag logs nothing.
 */
#include "platform/wirelink/frame_log.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/toolbelt/log.h"

namespace qarv::packet {

namespace {
// Passing null for %s is undefined, so missing texts print as nothing.
const char* orEmpty(const char* s) { return s ? s : ""; }
}  // namespace

// A null field selects the shorter line without the quoted name.
void LogContext::codecFailed(const char* operation, const char* field, const char* text) const {
  if (!tag) return;
  if (field)
    qarv_log(3, 7, tag, "%s %s '%s' failed : %s", orEmpty(command), orEmpty(operation), field, orEmpty(text));
  else
    qarv_log(3, 7, tag, "%s %s failed : %s", orEmpty(command), orEmpty(operation), orEmpty(text));
}

void LogContext::recvFailed() const {
  if (tag) qarv_log(3, 7, tag, "%s recvData failed.", orEmpty(command));
}

void LogContext::dbConnectionFailed(int err, const char* text) const {
  if (tag) qarv_log(3, 7, tag, "%s db_get_connection failed : [%d] {%s}.", orEmpty(command), err, orEmpty(text));
}

namespace {

// Takes a va_list so that note and info can share it. Text beyond 1023 characters is cut. The
// result is passed as an argument, so percent signs in it are not interpreted again.
void writeFormatted(int level, const char* tag, const char* command, const char* format, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  qarv_log(level, 7, tag, "%s %s", orEmpty(command), text);
}

}  // namespace

void LogContext::note(const char* format, ...) const {
  if (!tag || !format) return;
  va_list ap;
  va_start(ap, format);
  writeFormatted(3, tag, command, format, ap);
  va_end(ap);
}

// Same path as note, but at level 6 instead of 3.
void LogContext::info(const char* format, ...) const {
  if (!tag || !format) return;
  va_list ap;
  va_start(ap, format);
  writeFormatted(6, tag, command, format, ap);
  va_end(ap);
}

}  // namespace qarv::packet
