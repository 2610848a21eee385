/*
 * Turns a wirelink result code and an optional system error number into one readable line in the
 * caller's buffer. The startup and cleanup calls do nothing and report success.
 */
#include <stdio.h>
#include <string.h>

#include "platform/wirelink/tcp.h"

namespace {

// Codes without a case get a general text, so the result is never null.
const char* resultText(int result) {
  switch (result) {
    case WIRELINK_OK: return "Success";
    case WIRELINK_E_PARAM: return "Invalid argument";
    case WIRELINK_E_SOCKET: return "Socket cannot be created";
    case WIRELINK_E_BIND: return "Address cannot be bound";
    case WIRELINK_E_LISTEN: return "Listen failed";
    case WIRELINK_E_RUNNING: return "Server already listening";
    case WIRELINK_E_RESOLVE: return "Host cannot be resolved";
    case WIRELINK_E_CONNECT: return "Connect failed";
    case WIRELINK_E_SEND: return "Send failed";
    case WIRELINK_E_RECV: return "Receive failed";
    case WIRELINK_E_TIMEOUT: return "Timed out";
    case WIRELINK_E_CLOSED: return "Connection closed by peer";
    case WIRELINK_E_FRAME: return "Bad packet length";
    case WIRELINK_E_TOO_BIG: return "Packet larger than the buffer";
    case WIRELINK_E_THREAD: return "Thread cannot be started";
    default: return "Unknown error";
  }
}

}  // namespace

extern "C" {

int wirelink_winsock_startup(void) { return 0; }
int wirelink_winsock_cleanup(void) { return 0; }

// The buffer must hold 256 bytes; longer text is cut. With err 0 the system part is left out.
// Returns buf itself, so the call can stand directly in a print argument.
char* wirelink_get_last_error(int result, int err, char* buf) {
  if (!buf) return buf;
  // Only scratch space: strerror_r may return a fixed text instead, so its return value is what
  // gets printed.
  char sys[128] = "";
  if (err != 0) {
    // GNU strerror_r gives back the text it chose.
    const char* t = strerror_r(err, sys, sizeof sys);
    snprintf(buf, 256, "%s (%d): %s (%d)", resultText(result), result, t, err);
  } else {
    snprintf(buf, 256, "%s (%d)", resultText(result), result);
  }
  return buf;
}

}  // extern "C"
