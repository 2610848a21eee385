#pragma once
// The hub as the console runs it, for the tests: a throw-away installation tree (bin/ holding the
// built hub and its libraries, conf/, run/), the real program started in its bin/, a stand-in
// console window for its start report, and an operator's connection to it.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/winmsg.h"
#include "platform/wirelink/tcp.h"
#include "tests/support/testdb.h"

namespace hubtest {

using Packet = std::vector<unsigned char>;

// Keys of conf/server.ini, "SECTION/Key" -> value.
using IniValues = std::map<std::string, std::string>;

class HubTree {
 public:
  HubTree();
  ~HubTree();
  HubTree(const HubTree&) = delete;
  HubTree& operator=(const HubTree&) = delete;

  const std::string& dir() const { return dir_; }
  std::string binDir() const { return dir_ + "/bin"; }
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
  bool terminate(unsigned ms = 10000);
  bool alive();
  int pid() const;

 private:
  std::string dir_;
  qarv::win32::PROCESS_INFORMATION process_;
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

 private:
  std::mutex mutex_;
  std::vector<qarv::win32::MessageWindow::Message> reports_;
  qarv::win32::MessageWindow window_;
};

// One operator connection, as a plug-in opens one per request.
class HubClient {
 public:
  explicit HubClient(int port);
  ~HubClient();
  bool connected() const { return client_ != nullptr; }
  bool send(const Packet& p);
  // One whole packet within the time-out.
  bool receive(Packet& p, int timeoutMs = 5000);

 private:
  wirelink_client* client_ = nullptr;
};

// A request: kind 1, module, group, command, 0, reply flag 1, then INTEGER fields.
Packet request(int module, int group, int command, const std::vector<int>& ints = {});
// The telemetry query (5/1/5) that answers with one INTEGER; its reply proves a pooled connection.
Packet telemetryProbe();

// An operator holding every default right, logged in from 127.0.0.1 with a keep-alive far ahead,
// so that modules admit the test's requests and the purge leaves the session alone.
void openOperatorSession(qarv::test::TestDatabase& db);

// Waits until something accepts connections on 127.0.0.1:port.
bool waitForListener(int port, int ms = 20000);
// True when nothing accepts connections on 127.0.0.1:port.
bool refusesConnections(int port);
// Waits until `condition` holds, checking every 50 ms.
template <class F>
bool waitFor(F condition, int ms);

}  // namespace hubtest

#include <chrono>
#include <thread>

template <class F>
bool hubtest::waitFor(F condition, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
