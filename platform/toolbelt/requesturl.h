#pragma once
// Connection-request URLs as a CPE reports them (its ManagementServer.ConnectionRequestURL): the one
// reader by which the wake, the status poll and the provisioning wake find where a CPE listens.
//   auto u = readRequestUrl("http://[2001:db8::7]/cr");   // host 2001:db8::7, port 80, path /cr
//
// Only http and https; the host is a name, dotted IPv4 or a bracketed IPv6 literal (without zone); the
// port is 1..65535, 80 or 443 when absent; no user information, spaces or control characters.

#include <optional>
#include <string>
#include <string_view>

namespace toolbelt {

struct RequestUrl {
  bool secure = false;  // https
  std::string host;     // an IPv6 literal without its brackets
  int port = 0;
  std::string path;     // from the first "/" on, query included, fragment dropped; "/" when none
  bool ipv6() const { return host.find(':') != std::string::npos; }
  // The URL as read, in its plain form ("https://[2001:db8::7]:7547/cr").
  std::string text() const;
};

std::optional<RequestUrl> readRequestUrl(std::string_view url);

}  // namespace toolbelt
