#include "platform/toolbelt/requesturl.h"

#include <arpa/inet.h>

#include <cctype>

namespace toolbelt {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::optional<int> portOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::string RequestUrl::text() const {
  std::string out = secure ? "https://" : "http://";
  out += ipv6() ? "[" + host + "]" : host;
  out += ":" + std::to_string(port) + path;
  return out;
}

std::optional<RequestUrl> readRequestUrl(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  RequestUrl u;
  if (startsWithNoCase(url, "https://")) {
    u.secure = true;
    url.remove_prefix(8);
  } else if (startsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const size_t end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view portText;
  bool portGiven = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    in6_addr a6;
    if (inet_pton(AF_INET6, u.host.c_str(), &a6) != 1) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      portGiven = true;
    }
  } else {
    const size_t colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      portGiven = true;
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
      if (!isNameChar(c)) return std::nullopt;
  }
  if (portGiven && !portText.empty()) {
    auto port = portOf(portText);
    if (!port) return std::nullopt;
    u.port = *port;
  } else {
    u.port = u.secure ? 443 : 80;  // "host:" with no digits is the default port too (RFC 3986)
  }
  if (rest.empty())
    u.path = "/";
  else
    u.path = (rest.front() == '?' ? "/" : "") + std::string(rest);
  return u;
}

}  // namespace toolbelt
