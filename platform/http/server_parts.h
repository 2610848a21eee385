#pragma once
// What the server's parts share (server.cpp, connection_places.cpp, request_*.cpp, body_memory.cpp,
// handshake_rate.cpp, deadline_watch.cpp): the log tag, a peer's address as text, a whole text answer.
#include <microhttpd.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/http/exchange.h"

namespace qarv::http {

inline constexpr const char* kTag = "HTTPD";

// "192.0.2.7", "2001:db8::1" (an IPv4-mapped IPv6 peer as IPv4); empty for none.
std::string addressText(const sockaddr* a);
// A whole text/plain answer queued at the head (503: with Retry-After, the server's own or `retryAfterSeconds`).
MHD_Result queueText(MHD_Connection* c, unsigned code, const std::string& text, bool close = false,
                     int retryAfterSeconds = 0);
bool iequals(const std::string& a, const char* b);
// Connections beyond the limit that are accepted only to be answered 503.
int refusalRoom(const Settings& s);
// The polling threads: the settings' count, or one per core (2 to 16).
unsigned pollThreads(const Settings& s);

}  // namespace qarv::http
