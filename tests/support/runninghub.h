#pragma once
// The real hub of a throw-away installation, with the real modules behind it and a test database of
// its own: the first operator "admin" is created with the password given, the hub listens on
// 127.0.0.1 at a free port. For the client's and the plug-ins' tests, which speak to it as
// operators do.
#include <memory>
#include <string>

#include "tests/support/dbproxy.h"
#include "tests/support/installtree.h"
#include "tests/support/testdb.h"

namespace qarv::test {

class RunningHub {
 public:
  // Starts the hub and waits until it listens; a hub that does not come up fails the test (port 0).
  // `databaseProxy`: the hub reaches its database through a proxy that the test can cut.
  RunningHub(const std::string& prefix, const std::string& adminPassword, bool databaseProxy = false);
  ~RunningHub();

  int port() const { return port_; }
  int pid() const { return hub_.pid(); }
  const std::string& adminPassword() const { return adminPassword_; }
  InstallTree& tree() { return tree_; }
  TestDatabase& db() { return db_; }
  RunningProgram& program() { return hub_; }
  // The proxy between the hub and its database; null without one.
  DbProxy* databaseProxy() { return proxy_.get(); }
  // Ends the hub (SIGTERM, then at once); true when it ended.
  bool stop();
  // Starts it (again) on the same port and database and waits until it listens.
  bool start();

 private:
  std::string adminPassword_;
  TestDatabase db_;
  std::unique_ptr<DbProxy> proxy_;
  InstallTree tree_;
  RunningProgram hub_;
  int port_ = 0;
};

}  // namespace qarv::test
