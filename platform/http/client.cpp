// Connection requests over libcurl.
#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/http/http_client.h"
#include "platform/toolbelt/requesturl.h"

namespace {

std::atomic<long> gConnectMs{5000};
std::atomic<long> gTotalMs{10000};
constexpr size_t kMaxAnswerBytes = 64 * 1024;

size_t dropBody(char*, size_t size, size_t count, void* seen) {
  auto* total = static_cast<size_t*>(seen);
  *total += size * count;
  return *total > kMaxAnswerBytes ? 0 : size * count;  // a CPE has no business sending a large answer
}

struct KeepGoing {
  int (*ask)(void*);
  void* arg;
};

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* k = static_cast<const KeepGoing*>(user);
  return k->ask(k->arg) ? 0 : 1;  // non-zero aborts the transfer
}

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why a connection request was not accepted, in words an operator reads in the log.
std::string refusal(long code, bool withCredentials, bool basicOnlyOverPlain) {
  if (code == 401 && basicOnlyOverPlain) return "the CPE asks for Basic, which is not sent over plain HTTP (401)";
  if (code == 401) return withCredentials ? "the CPE refused the credentials (401)"
                                          : "the CPE asks for credentials and the device has none (401)";
  if (code == 503) return "the CPE is busy (503)";
  return "the CPE answered HTTP " + std::to_string(code);
}

// `keep_going` (may be null) is asked while the request runs; false gives it up.
int connectionRequest(const char* url, const char* user, const char* password, std::string& why,
                      int (*keep_going)(void*), void* arg) {
  auto fail = [&](const char* text) {
    why = text;
    return 0;
  };
  if (!url) return fail("no URL");
  const auto target = toolbelt::readRequestUrl(url);
  if (!target) return fail("the URL cannot be read");
  const std::string plainUrl = target->text();
  initCurl();
  CURL* h = curl_easy_init();
  if (!h) return fail("out of memory");
  size_t seen = 0;
  const bool withCredentials = user && *user;
  curl_easy_setopt(h, CURLOPT_URL, plainUrl.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, gConnectMs.load());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, gTotalMs.load());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &dropBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &seen);
  KeepGoing keepGoing{keep_going, arg};
  if (keep_going) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &keepGoing);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (withCredentials) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user);
    curl_easy_setopt(h, CURLOPT_PASSWORD, password ? password : "");
    // Basic would hand the password to anyone on the path: only inside TLS.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, target->secure ? CURLAUTH_DIGEST | CURLAUTH_BASIC : CURLAUTH_DIGEST);
  }
  long code = 0, offered = 0, osError = 0;
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_HTTPAUTH_AVAIL, &offered);
  }
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
  curl_easy_cleanup(h);
  why.clear();
  if (rc == CURLE_OK && code >= 200 && code < 300) return 1;
  if (rc == CURLE_OK) {
    const bool basicOnly = (offered & CURLAUTH_BASIC) && !(offered & CURLAUTH_DIGEST) && !target->secure;
    why = refusal(code, withCredentials, withCredentials && basicOnly);
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    why = "given up: the poll stops";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    why = "no answer within " + std::to_string(gTotalMs.load() / 1000) + " s";
  } else if (rc == CURLE_COULDNT_CONNECT && osError == ECONNREFUSED) {
    why = "connection refused";
  } else {
    why = curl_easy_strerror(rc);
  }
  return 0;
}

}  // namespace

extern "C" {

void http_client_set_timeouts(int connect_seconds, int total_seconds) {
  if (connect_seconds > 0) gConnectMs = connect_seconds * 1000L;
  if (total_seconds > 0) gTotalMs = total_seconds * 1000L;
}

int http_empty_get(const char* url, const char* user, const char* password) {
  return http_empty_get_why(url, user, password, nullptr, 0);
}

int http_empty_get_why(const char* url, const char* user, const char* password, char* reason, size_t reasonSize) {
  std::string why;
  const int accepted = connectionRequest(url, user, password, why, nullptr, nullptr);
  if (reason && reasonSize > 0) std::snprintf(reason, reasonSize, "%s", why.c_str());
  return accepted;
}

int http_empty_get_while(const char* url, const char* user, const char* password, int (*keep_going)(void*),
                         void* arg, char* reason, size_t reasonSize) {
  std::string why;
  const int accepted = connectionRequest(url, user, password, why, keep_going, arg);
  if (reason && reasonSize > 0) std::snprintf(reason, reasonSize, "%s", why.c_str());
  return accepted;
}

}  // extern "C"
