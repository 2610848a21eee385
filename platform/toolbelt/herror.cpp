#include "platform/toolbelt/herror.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

struct herror_s {
  int code;
  std::string message;
};

extern "C" {

herror_t herror_new(int code, const char* format, ...) {
  char text[1024] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  return new herror_s{code, text};
}

const char* herror_message(herror_t err) { return err ? err->message.c_str() : ""; }

int herror_code(herror_t err) { return err ? err->code : 0; }

void herror_release(herror_t err) { delete err; }

}  // extern "C"
