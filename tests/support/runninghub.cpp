/*
 * Builds a working hub in a fixed order: database, optional proxy, installation tree, settings
 * files, the admin account, then the hub itself. Each step needs the ones before it, and a failed
 * adminsetup means the hub is never started. The destructor stops the hub before the members go,
 * so the tree and the database outlive the process that uses them.
 */
#include "tests/support/runninghub.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "tests/support/testenv.h"

namespace qarv::test {

RunningHub::RunningHub(const std::string& prefix, const std::string& adminPassword, bool databaseProxy)
    : adminPassword_(adminPassword),
      db_(prefix),
      proxy_(databaseProxy ? std::make_unique<DbProxy>(db_.host(), db_.port()) : nullptr),
      tree_(prefix, {"hub", "adminsetup"}) {
  const std::string dbPassword = storedPassword(db_.password());
  // With a proxy the hub is given only the proxy's address, so cutting the proxy cuts the hub off
  // while the test's own connection, made directly, stays up.
  const std::string dbHost = proxy_ ? "127.0.0.1" : db_.host();
  const int dbPort = proxy_ ? proxy_->port() : db_.port();
  port_ = freeTcpPort();
  tree_.writeIni("conf/server.ini", {{"MAIN/LanguageID", "1033"},
                                     {"LOG/LogDirName", "log"},
                                     {"CORE/ListenAddr", "127.0.0.1"},
                                     {"CORE/ListenPort", std::to_string(port_)},
                                     {"CORE/MaxConnection", "50"},
                                     {"CORE/DataBaseConnPoolSize", "4"},
                                     {"CORE/DataBaseName", db_.name()},
                                     {"CORE/DataBaseHost", dbHost},
                                     {"CORE/DataBasePort", std::to_string(dbPort)},
                                     {"CORE/DataBaseUser", db_.user()},
                                     {"CORE/DataBasePWD", dbPassword}});
  // The file server on, as the system parameters show it (nothing here starts a depot).
  tree_.writeIni("conf/systemParam.ini", {{"BASE/HeartTime", "30"}, {"FILE/ServerStatus", "1"}});
  setenv("QARV_ADMIN_PASSWORD", adminPassword.c_str(), 1);
  // Error output goes into the tree's log folder, from where the failure message below reads it
  // back.
  const std::string command = tree_.binDir() + "/adminsetup 2>" + tree_.path("log/adminsetup.txt");
  const int status = std::system(command.c_str());
  // Removed before start(), so the password is not in the environment when the hub is started.
  unsetenv("QARV_ADMIN_PASSWORD");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "adminsetup failed: " << tree_.readFile("log/adminsetup.txt");
    port_ = 0;
    return;
  }
  if (!start()) port_ = 0;
}

RunningHub::~RunningHub() { stop(); }

bool RunningHub::start() {
  setenv("QARV_RUN_DIR", tree_.path("run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!hub_.start(tree_, "hub 0 0 1033")) {
    ADD_FAILURE() << "the hub cannot be started";
    return false;
  }
  // A started process may not listen yet, so success is judged by the port; on failure the logs
  // join the message.
  if (!waitFor([&] { return portOpen(port_); }, 20000)) {
    ADD_FAILURE() << "the hub does not listen on " << port_ << "\n" << tree_.logText();
    return false;
  }
  return true;
}

bool RunningHub::stop() {
  if (!hub_.alive()) return true;
  // The result is not needed: kill() ends a hub that outlasts the ten seconds, and alive() decides
  // what is returned.
  hub_.terminate(10000);
  hub_.kill();
  return !hub_.alive();
}

}  // namespace qarv::test
