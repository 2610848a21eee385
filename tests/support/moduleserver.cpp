/*
 * Hands itself to the wirelink server as user data, so that the one static callback finds the
 * object whose request function and pool a packet belongs to.
 */
#include "tests/support/moduleserver.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace qarv::test {

ModuleServer::ModuleServer(ModuleRequestMain requestMain, DbPool* pool) : requestMain_(requestMain), pool_(pool) {
  server_ = wirelink_server_create(&ModuleServer::dispatch, this);
  int err = 0;
  // A port found free can be taken before the open, so each failed try picks another.
  for (int attempt = 0; attempt < 20; ++attempt) {
    port_ = freeTcpPort();
    if (wirelink_server_open(server_, WIRELINK_AF_INET, "127.0.0.1", port_, 64, &err) == 0) return;
  }
  ADD_FAILURE() << "the test server could not listen";
  port_ = 0;
}

ModuleServer::~ModuleServer() { wirelink_server_destroy(server_); }

void ModuleServer::dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  auto* self = static_cast<ModuleServer*>(server->user);
  self->requestMain_(server, conn, self->pool_, packet, length);
}

}  // namespace qarv::test
