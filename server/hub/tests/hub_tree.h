#pragma once
// The hub as the console runs it, for the tests: a throw-away installation tree (bin/ holding the
// built hub and its libraries, conf/, run/), the real program started in its bin/, a stand-in
// console window for its start report, and an operator's connection to it.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/winmsg.h"
#include "tests/support/hubclient.h"
#include "tests/support/installtree.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace hubtest {

using qarv::test::HubClient;
using qarv::test::IniValues;
using qarv::test::Packet;
using qarv::test::waitFor;

class HubTree {
 public:
  HubTree();
  ~HubTree();
  HubTree(const HubTree&) = delete;
  HubTree& operator=(const HubTree&) = delete;

  const std::string& dir() const { return tree_.dir(); }
  std::string binDir() const { return tree_.binDir(); }
  // Writes conf/server.ini: the keys given, nothing else.
  void writeServerIni(const IniValues& values);
  // [CORE] pointing at a database (password in the protected form) and listening on `port`
  // of 127.0.0.1; `extra` adds or replaces keys.
  static IniValues coreSettings(const std::string& dbHost, int dbPort, const std::string& dbName,
                                const std::string& dbUser, const std::string& dbPassword, int port,
                                const IniValues& extra = {});
  void writeSystemParamIni(const std::string& text);

  // Starts "hub <arguments>" in bin/; false when it could not be started.
  bool start(const std::string& arguments);
  // SIGTERM, as the console ends it; true when it ended by itself within `ms` with exit code 0.
  bool terminate(unsigned ms = 10000) { return hub_.terminate(ms); }
  // Waits up to `ms` for it to end: its exit code, or -1 while it still runs.
  int waitExit(unsigned ms) { return hub_.waitExit(ms); }
  bool alive() { return hub_.alive(); }
  int pid() const { return hub_.pid(); }
  // Everything the hub logged so far (the files of log1/, the default log folder).
  std::string logText() const;

 private:
  qarv::test::InstallTree tree_;
  qarv::test::RunningProgram hub_;
};

// The console's main window as the hub finds it: class "TMainForm", caption language text 502.
class ConsoleStandIn {
 public:
  ConsoleStandIn();
  bool registered() const { return window_.registered(); }
  // Reports received so far, "message:wParam:lParam;" each.
  std::string reports();
  // Waits until at least `count` reports arrived.
  bool waitForReports(size_t count, int ms = 20000);
  // Runs `act` on each report while the sender still waits for its answer.
  void onReport(std::function<void()> act) {
    std::lock_guard lock(mutex_);
    onReport_ = std::move(act);
  }

 private:
  std::mutex mutex_;
  std::function<void()> onReport_;
  std::vector<qarv::win32::MessageWindow::Message> reports_;
  qarv::win32::MessageWindow window_;
};

// A request: kind 1, module, group, command, 0, reply flag 1, then INTEGER fields.
Packet request(int module, int group, int command, const std::vector<int>& ints = {});
// The telemetry query (5/1/5) that answers with one INTEGER; its reply proves a pooled connection.
Packet telemetryProbe();

// An operator holding every default right, logged in from 127.0.0.1 with a keep-alive far ahead,
// so that modules admit the test's requests and the purge leaves the session alone.
void openOperatorSession(qarv::test::TestDatabase& db);

// The connection limits as shipped: [CORE] of conf/server.ini in the source tree.
struct ShippedLimits {
  int maxConnection = 0, defaultTimeout = 0, perAddress = 0, poolSize = 0;
};
ShippedLimits shippedLimits();
// [CORE] keys that set those limits, for coreSettings' `extra`.
IniValues shippedLimitSettings(const ShippedLimits& limits);
// Starts the hub of `tree` on `db` at the shipped limits, on a free port, with the console's window
// and [BASE] HeartTime=20; the port, 0 when it did not start listening.
int startAtShippedLimits(HubTree& tree, qarv::test::TestDatabase& db, const ShippedLimits& limits);
// How often `part` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& part);

// Waits until something accepts connections on 127.0.0.1:port.
inline bool waitForListener(int port, int ms = 20000) {
  return waitFor([port] { return qarv::test::portOpen(port); }, ms);
}
// True when nothing accepts connections on 127.0.0.1:port.
inline bool refusesConnections(int port) { return !qarv::test::portOpen(port); }

}  // namespace hubtest
