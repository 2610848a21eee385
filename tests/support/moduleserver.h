#pragma once
// A server module's request entry behind a real wirelink server on 127.0.0.1, as the hub hands it
// an operator's packets.
#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

namespace qarv::test {

// adminRequestMain, inventoryRequestMain, ... or a dispatch over several of them.
using ModuleRequestMain = void (*)(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                   const unsigned char* packet, int length);

class ModuleServer {
 public:
  // Listens on a free port; a server that cannot listen fails the test and has port 0.
  ModuleServer(ModuleRequestMain requestMain, DbPool* pool);
  ~ModuleServer();
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;

  int port() const { return port_; }

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
  wirelink_server* server_ = nullptr;
  ModuleRequestMain requestMain_;
  DbPool* pool_;
  int port_ = 0;
};

}  // namespace qarv::test
