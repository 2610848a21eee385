/*
 * Fills HttpLimits from an ini section and hands them to the httpd setters, which count from the
 * next httpd_run, so apply them before it.
 */
#include "platform/http/limits.h"

#include "platform/http/httpd.h"

namespace qarv::http {

HttpLimits readHttpLimits(ini_t ini, const char* section, const HttpLimits& d) {
  HttpLimits r;
  r.perAddress = ini_get_int_value(ini, section, "MaxConnectionPerAddress", d.perAddress);
  r.headSeconds = ini_get_int_value(ini, section, "HeaderTimeout", d.headSeconds);
  r.bodySeconds = ini_get_int_value(ini, section, "BodyTimeout", d.bodySeconds);
  r.handlerThreads = ini_get_int_value(ini, section, "HandlerThreads", d.handlerThreads);
  r.pollingThreads = d.pollingThreads;
  r.programAdmits = d.programAdmits;
  // A configured 0 or negative count falls back too: HandlerThreads=0 with a default of 32 gives
  // 32.
  if (r.handlerThreads <= 0) r.handlerThreads = d.handlerThreads;
  return r;
}

void applyHttpLimits(const HttpLimits& l) {
  httpd_set_max_connections_per_address(l.perAddress);
  httpd_set_request_deadlines(l.headSeconds, l.bodySeconds);
  httpd_set_handler_threads(l.handlerThreads);
  httpd_set_polling_threads(l.pollingThreads);
  // 0 lets a connection's first whole request admit it; otherwise the head's seconds also bound
  // the wait for admission.
  httpd_set_admission_timeout(l.programAdmits ? l.headSeconds : 0);
}

}  // namespace qarv::http
