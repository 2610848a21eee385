// Connection requests over libcurl.
#include <curl/curl.h>

#include <atomic>
#include <mutex>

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

}  // namespace

extern "C" {

void http_client_set_timeouts(int connect_seconds, int total_seconds) {
  if (connect_seconds > 0) gConnectMs = connect_seconds * 1000L;
  if (total_seconds > 0) gTotalMs = total_seconds * 1000L;
}

int http_empty_get(const char* url, const char* user, const char* password) {
  return http_empty_get_while(url, user, password, nullptr, nullptr);
}

int http_empty_get_while(const char* url, const char* user, const char* password, int (*keep_going)(void*),
                         void* arg) {
  if (!url) return 0;
  const auto target = toolbelt::readRequestUrl(url);
  if (!target) return 0;
  const std::string plainUrl = target->text();
  initCurl();
  CURL* h = curl_easy_init();
  if (!h) return 0;
  size_t seen = 0;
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
  if (user && *user) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user);
    curl_easy_setopt(h, CURLOPT_PASSWORD, password ? password : "");
    // Basic would hand the password to anyone on the path: only inside TLS.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, target->secure ? CURLAUTH_DIGEST | CURLAUTH_BASIC : CURLAUTH_DIGEST);
  }
  long code = 0;
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(h);
  return rc == CURLE_OK && code >= 200 && code < 300 ? 1 : 0;
}

}  // extern "C"
