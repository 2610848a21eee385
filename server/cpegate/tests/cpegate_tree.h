#pragma once
// A temporary installation tree for the real cpegate program: bin/cpegate, conf/server.ini and
// conf/systemParam.ini pointing at a test database and a free port. Started hidden, stopped with
// SIGTERM.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace cpegatetest {

using qarv::test::portOpen;
using qarv::test::waitFor;

// [CWMPD] as conf/server.ini ships it, where it bounds crowds.
inline const std::map<std::string, std::string> kShippedLimits = {
    {"MaxConnection", "10000"}, {"MaxConnectionPerAddress", "500"}, {"DefaultTimeout", "30"},
    {"HeaderTimeout", "5"},     {"BodyTimeout", "30"}};

// Loopback source addresses of a crowd: 127.0.0.2 on.
inline std::vector<std::string> crowdSources(int count) {
  std::vector<std::string> sources;
  for (int i = 0; i < count; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
  return sources;
}

class CpegateTree {
 public:
  explicit CpegateTree(qarv::test::TestDatabase& db);
  ~CpegateTree();

  // [CWMPD] keys beyond the database and listener ones.
  std::map<std::string, std::string> cwmpd;
  // Lines of systemParam.ini (sections included).
  std::string systemParam =
      "[FILE]\nServerIP=10.0.0.5\nServerPort=9090\nAuthUsername=fileuser\n"
      "[POLL]\nStatusPollTime=5\n[NOTIFY]\nCycleNotifyTime=60\n[CPE]\nAutoAddCPE=0\n";
  // Milliseconds of the status poll's minute (0: the real minute).
  int minuteMs = 0;
  // Milliseconds of the monitor poll's 10-second step (0: the real step).
  int monitorStepMs = 0;
  // Seconds the program's wall clock is stepped by (0: none).
  long long clockStepSeconds = 0;

  // Writes the settings and starts the program; true once it listens.
  bool start();
  // The same without waiting for it to listen: true once the process runs.
  bool launch();
  void stop();
  // Asks the program to stop (SIGTERM) and waits for it at most ms: true when it ended by then (a
  // program that did not is killed).
  bool stopWithin(int ms);
  bool running();
  int pid() const { return process_.dwProcessId; }

  std::string acsUrl(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/acs";
  }
  std::string logText() const;

  std::string dir;
  int port = 0;

 private:
  qarv::test::TestDatabase& db_;
  qarv::win32::PROCESS_INFORMATION process_;
};

// An operator client's push listener on loopback: collects what arrives on each connection.
// A listening socket on a free loopback port, which is set.
int listenOnLoopback(int& port);

class PushListener {
 public:
  PushListener();
  ~PushListener();
  PushListener(const PushListener&) = delete;
  PushListener& operator=(const PushListener&) = delete;
  // The bytes of the next connection, up to its close; empty when none came in time.
  std::string next(int timeoutMs);
  int port = 0;

 private:
  int fd_ = -1;
};

// The [CWMPD] settings of conf/server.ini but the listener's address and the database, which the tree sets.
std::map<std::string, std::string> shippedCwmpdSettings();
// A pending deploy task of the device with one template "TPL<taskId>": lines (type 0) or a whole file
// (type 1) of this content, in the tree's configtemplate folder.
void addDeployTask(qarv::test::TestDatabase& db, const CpegateTree& tree, int taskId, int type,
                   const std::string& content, const std::string& device, const std::string& description = "deploy");
// Sends the bytes on a new connection and gives what comes back until the server closes it (or 5 s pass).
std::string rawExchange(int port, const std::string& bytes);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::string stored(const std::string& plain);
// A certificate and key for 127.0.0.1 in the tree: the PEM holding both (for cpegate) and the certificate
// (for the CPE); false when openssl fails.
bool makeCertificate(const CpegateTree& tree, std::string& both, std::string& cert);

}  // namespace cpegatetest
