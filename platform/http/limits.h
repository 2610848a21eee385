#pragma once
// The server programs' limits against crowds and slow clients, read from their own settings section:
//   MaxConnectionPerAddress  connections one peer address may hold (-1 or missing: a quarter of
//                            MaxConnection; 0: no bound of its own)
//   HeaderTimeout            seconds for a request head to arrive whole
//   BodyTimeout              seconds for a request body to arrive whole after its head
//   HandlerThreads           threads that run request handlers (0 or missing: the program's default)
#include <string>

#include "platform/toolbelt/ini.h"

namespace qarv::http {

struct HttpLimits {
  int perAddress = -1;
  int headSeconds = 10;
  int bodySeconds = 60;
  int handlerThreads = 0;
  int pollingThreads = 0;  // the program's choice, not a setting (0: the http layer's default)
  // The program's choice, not a setting: it admits connections itself (httpd_conn_admit) once they
  // proved sound, and one not admitted within headSeconds of its accept is closed.
  bool programAdmits = false;
};

// Reads the four keys of section; missing keys keep the values of defaults.
HttpLimits readHttpLimits(ini_t ini, const char* section, const HttpLimits& defaults);
// Hands them to the http layer for the next httpd_run (a handlerThreads of 0 or less leaves its default).
void applyHttpLimits(const HttpLimits& limits);

}  // namespace qarv::http
