// A peer's address as the log and the shares count it.
#include "platform/http/server.h"

#include <arpa/inet.h>

#include <string>

#include "platform/http/server_parts.h"
#include "platform/toolbelt/accessaddress.h"

namespace qarv::http {

std::string addressText(const sockaddr* a) {
  // Stays empty, and is returned so, for a null address or a family other than IPv4 and IPv6.
  char text[INET6_ADDRSTRLEN] = "";
  if (!a) return text;
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

std::string shareOf(const sockaddr* peer) { return toolbelt::countedAddress(addressText(peer)); }

}  // namespace qarv::http
