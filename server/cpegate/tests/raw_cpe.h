#pragma once
// A CPE speaking raw HTTP from a source address of its own, Digest included: for attacks, and for CPEs
// that send slowly.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/http/digest.h"
#include "tests/support/hostile.h"

namespace cpegatetest {

class RawCpe {
 public:
  RawCpe(int port, const std::string& source) : fd_(qarv::test::connectFrom(port, source)) {}
  ~RawCpe() {
    if (fd_ >= 0) close(fd_);
  }
  RawCpe(const RawCpe&) = delete;
  RawCpe& operator=(const RawCpe&) = delete;
  bool open() const { return fd_ >= 0; }
  // Body bytes sent at once; with a pace set, `chunk` bytes every `stepMs` after the head.
  void pace(size_t chunk, int stepMs) {
    chunk_ = chunk;
    stepMs_ = stepMs;
  }
  // One request; the challenge and the cookie it answers with are kept.
  std::string post(const std::string& body, const std::string& authorization = "", const std::string& cookie = "") {
    std::string request = "POST /acs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    // A send cut short may follow an answer given before the body was read (a challenge at the head,
    // the connection closed after it): read it, as a CPE that watches for an early answer does.
    const bool sent = send(request + "\r\n", body);
    std::string answer = qarv::test::receiveAnswer(fd_, sent ? 20000 : 2000);
    const std::string offered = qarv::test::headerOf(answer, "WWW-Authenticate");
    if (!offered.empty()) challenge = offered;
    const std::string set = qarv::test::headerOf(answer, "Set-Cookie");
    if (!set.empty()) cookie_ = set.substr(0, set.find(';'));
    return answer;
  }
  std::string digest(const char* user, const char* password, uint32_t nc) const {
    return qarv::http::digestAuthorization(challenge, "POST", "/acs", user, password, nc, "c0ffee");
  }
  // The Inform, challenged and then proved with the pair (count 1): the answer to the proved one, empty
  // when the first was not challenged.
  std::string proveAnswer(const std::string& inform, const char* user, const char* password) {
    if (qarv::test::statusOf(post(inform)) != 401) return {};
    return post(inform, digest(user, password, 1));
  }
  // The same: the status of the proved one (0 when the first was not challenged).
  int prove(const std::string& inform, const char* user, const char* password) {
    return qarv::test::statusOf(proveAnswer(inform, user, password));
  }
  const std::string& cookie() const { return cookie_; }
  std::string challenge;

 private:
  bool send(const std::string& head, const std::string& body) {
    if (chunk_ == 0) return qarv::test::sendAll(fd_, head + body);
    if (!qarv::test::sendAll(fd_, head)) return false;
    for (size_t at = 0; at < body.size(); at += chunk_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs_));
      if (!qarv::test::sendAll(fd_, body.substr(at, std::min(chunk_, body.size() - at)))) return false;
    }
    return true;
  }

  int fd_;
  std::string cookie_;
  size_t chunk_ = 0;
  int stepMs_ = 0;
};

}  // namespace cpegatetest
