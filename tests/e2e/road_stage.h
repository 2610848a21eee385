#pragma once
// The stage of the end-to-end roads: a throw-away installation whose console starts and watches the
// hub, the CWMP endpoint and the file depot on loopback, and simulated CPEs that answer connection
// requests, carry out their transfers and report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/uripath.h"
#include "tests/cpe/connection_request.h"
#include "tests/cpe/testcpe.h"
#include "tests/e2e/operator_session.h"
#include "tests/e2e/push_listener.h"
#include "tests/support/installtree.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace e2e {

using qarv::test::waitFor;
using qarv::testcpe::RpcSeen;

constexpr int kStartMs = 20000;
constexpr int kRoadMs = 30000;
const char kAdminPassword[] = "e2e-Admin-77";
const char kDepotUser[] = "depot-user";
const char kDepotPassword[] = "depot-Secret-5";
const char kWakeUser[] = "cr-user";
const char kWakePassword[] = "cr-Secret-9";
const char kNtpParam[] = "InternetGatewayDevice.Time.NTPServer1";

// One simulated CPE: runs a session each time its connection-request port was hit, carries out the
// transfers the ACS asked for and reports them.
class CpeDriver {
 public:
  // Its connection-request URL names the serial percent-encoded, as a CPE writes a URL.
  CpeDriver(const std::string& serial, const std::string& acsUrl, qarv::testcpe::ConnectionRequestListener& wake)
      : wake_(wake), path_("/" + toolbelt::encodePathSegment(serial)) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = acsUrl;
    cpe_ = std::make_unique<qarv::testcpe::TestCpe>(config);
    cpe_->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL",
                      wake.urlFor(toolbelt::encodePathSegment(serial)));
  }
  ~CpeDriver() { stop(); }

  // The first contact: a boot session registers the device.
  qarv::testcpe::SessionResult boot() { return cpe_->runSession({"0 BOOTSTRAP", "1 BOOT"}); }
  // A connection-request URL of its own, set before its first session: one where nothing answers
  // makes a CPE that cannot be woken.
  void setConnectionRequestUrl(const std::string& url) {
    cpe_->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", url);
  }
  // A session the CPE opens on its own (a periodic Inform), on the caller's thread, with its transfers;
  // for a CPE that no connection request reaches.
  void inform(const std::vector<std::string>& events) { session(events, nullptr); }
  void startAnswering() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::string serial() const { return cpe_->config().identity.serialNumber; }
  // The path its connection requests come to ("/<serial, encoded>").
  const std::string& wakePath() const { return path_; }
  // The CPE answers every request of the method with this Fault; set before it starts answering.
  void setFault(const std::string& method, int code, const std::string& text) { cpe_->setFault(method, code, text); }
  // A new value for a parameter of the CPE's model, taken over (type kept) before its next session,
  // so that no session reads the model while it changes.
  void setParameter(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    pending_[name] = value;
  }
  std::string parameter(const std::string& name) const { return cpe_->model().value(name); }
  std::string configText() const { return "NTPServer1=" + cpe_->model().value(kNtpParam) + " of " + serial(); }
  // Everything seen so far, and what went wrong.
  std::vector<RpcSeen> rpcs() {
    std::lock_guard lock(mutex_);
    return rpcs_;
  }
  std::vector<std::string> downloads() {
    std::lock_guard lock(mutex_);
    return downloaded_;
  }
  std::string errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int sessions() const { return sessions_.load(); }

 private:
  void run() {
    int answered = 0;
    while (running_) {
      if (wake_.accepted(path_) <= answered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      answered = wake_.accepted(path_);
      takePendingValues();
      session({"6 CONNECTION REQUEST"}, nullptr);
    }
  }

  void takePendingValues() {
    std::map<std::string, std::string> values;
    {
      std::lock_guard lock(mutex_);
      values.swap(pending_);
    }
    for (const auto& [name, value] : values) {
      const auto old = cpe_->model().get(name);
      cpe_->model().set(name, value, old ? old->type : 1, old ? old->writable : true);
    }
  }

  void session(const std::vector<std::string>& events, const RpcSeen* finished) {
    auto result = finished ? cpe_->reportTransferComplete(*finished) : cpe_->runSession(events);
    ++sessions_;
    std::vector<RpcSeen> transfers;
    {
      std::lock_guard lock(mutex_);
      if (!result.ok) errors_ += serial() + ": " + result.error + "\n";
      for (const RpcSeen& rpc : result.rpcs) {
        rpcs_.push_back(rpc);
        if (rpc.faultCode == 0 && (rpc.method == "Download" || rpc.method == "Upload")) transfers.push_back(rpc);
      }
    }
    for (const RpcSeen& rpc : transfers) {
      auto reply = rpc.method == "Download" ? cpe_->fetch(rpc) : cpe_->send(rpc, configText());
      {
        std::lock_guard lock(mutex_);
        if (!reply.ok || reply.status / 100 != 2)
          errors_ += serial() + ": " + rpc.method + " " + rpc.fields.at("URL") + " gave " +
                     std::to_string(reply.status) + " " + reply.error + "\n";
        else if (rpc.method == "Download")
          downloaded_.push_back(reply.body);
      }
      session({}, &rpc);
    }
  }

  qarv::testcpe::ConnectionRequestListener& wake_;
  std::string path_;
  std::unique_ptr<qarv::testcpe::TestCpe> cpe_;
  std::atomic<bool> running_{true};
  std::atomic<int> sessions_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RpcSeen> rpcs_;
  std::vector<std::string> downloaded_;
  std::string errors_;
  std::map<std::string, std::string> pending_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareInstallation();
    if (HasFatalFailure()) return;
    // A port found free may be taken by another program before the server binds it: the console then
    // stops what it started, and the installation is started again on other ports.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      if (attempt > 0) {
        console.terminate(15000);
        choosePorts();
        writeSettings();
      }
      ASSERT_TRUE(console.start(tree, "console"));
      up = waitFor([&] {
        return qarv::test::portOpen(hubPort) && qarv::test::portOpen(acsPort) && qarv::test::portOpen(depotPort);
      }, kStartMs);
    }
    ASSERT_TRUE(up) << "the console did not bring up hub, cpegate and filedepot\n" << tree.logText();
  }

  // Settings on free ports, the first operator, and the environment the console hands its children.
  void prepareInstallation() {
    choosePorts();
    writeSettings();
    createFirstOperator();
    if (HasFatalFailure()) return;
    // The console finds its children beside itself and gives them its environment.
    setenv("QARV_RUN_DIR", tree.path("run").c_str(), 1);
    unsetenv("QARV_LANGUAGE_DIR");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The device status poll's minute and the monitor poll's step, shortened so that a status change
    // and a monitor's sample are seen at once.
    setenv("QARV_CPEGATE_MINUTE_MS", "300", 1);
    setenv("QARV_CPEGATE_MONITOR_STEP_MS", "500", 1);
  }

  void choosePorts() {
    hubPort = qarv::test::freeTcpPort();
    do acsPort = qarv::test::freeTcpPort(); while (acsPort == hubPort);
    do depotPort = qarv::test::freeTcpPort(); while (depotPort == hubPort || depotPort == acsPort);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "logs of the installation:\n" << tree.logText();
    // The console ends its servers one after the other; killed after the short grace of the
    // program's destructor it would leave the last of them running (and holding the test's output).
    console.terminate(30000);
  }

  void writeSettings() {
    const std::string dbPassword = qarv::test::storedPassword(db.password());
    const std::string dbPort = std::to_string(db.port());
    tree.writeIni("conf/server.ini",
                  {{"MAIN/LanguageID", "1033"},
                   {"MAIN/AutoStart", "1"},
                   {"LOG/LogDirName", "log"},
                   {"CORE/ListenAddr", "127.0.0.1"},
                   {"CORE/ListenPort", std::to_string(hubPort)},
                   {"CORE/DataBaseConnPoolSize", "8"},
                   {"CORE/DataBaseName", db.name()},
                   {"CORE/DataBaseHost", db.host()},
                   {"CORE/DataBasePort", dbPort},
                   {"CORE/DataBaseUser", db.user()},
                   {"CORE/DataBasePWD", dbPassword},
                   {"CWMPD/ListenAF", "TCPIPv4"},
                   {"CWMPD/ListenAddr", "127.0.0.1"},
                   {"CWMPD/ListenPort", std::to_string(acsPort)},
                   {"CWMPD/MaxConnection", "50"},
                   {"CWMPD/DefaultTimeout", "10"},
                   {"CWMPD/RegisterDir", "/acs"},
                   {"CWMPD/DataBaseConnPoolSize", "8"},
                   {"CWMPD/DataBaseName", db.name()},
                   {"CWMPD/DataBaseHost", db.host()},
                   {"CWMPD/DataBasePort", dbPort},
                   {"CWMPD/DataBaseUser", db.user()},
                   {"CWMPD/DataBasePWD", dbPassword}});
    tree.writeIni("conf/systemParam.ini",
                  {{"FILE/ServerStatus", "1"},
                   {"FILE/ListenAF", "TCPIPv4"},
                   {"FILE/ServerIP", "127.0.0.1"},
                   {"FILE/ServerPort", std::to_string(depotPort)},
                   {"FILE/AuthMode", std::to_string(depotAuthMode)},
                   {"FILE/AuthUsername", kDepotUser},
                   {"FILE/AuthPassword", qarv::test::storedPassword(kDepotPassword)},
                   {"FILE/FileDir", "../httproot"},
                   {"POLL/StatusPollTime", "1"},
                   {"NOTIFY/CycleNotifyTime", "60"},
                   {"DEVICE/AccessUsername", kWakeUser},
                   {"DEVICE/AccessPassword", kWakePassword},
                   {"CPE/AutoAddCPE", "0"}});
  }

  void createFirstOperator() {
    setenv("QARV_ADMIN_PASSWORD", kAdminPassword, 1);
    const std::string command = tree.binDir() + "/adminsetup 2>" + tree.path("log/adminsetup.txt");
    const int status = std::system(command.c_str());
    unsetenv("QARV_ADMIN_PASSWORD");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tree.readFile("log/adminsetup.txt");
  }

  // An operator of a group of its own, both holding `rights`, with a Base64-stored password.
  void addOperator(const std::string& login, const std::string& password, const std::vector<std::string>& rights) {
    db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('" + login + "-crew', 1, 'desk')");
    db.exec("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD, GROUPID) SELECT '" + login +
            "', 'Desk Person', 1, '" + toolbelt::base64Encode(password) + "', ID FROM t_opergroup WHERE NAME = '" +
            login + "-crew'");
    for (const std::string& r : rights) {
      db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT ID, '" + r +
              "' FROM t_operator WHERE LOGINNAME = '" + login + "'");
      db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT ID, '" + r + "' FROM t_opergroup WHERE NAME = '" +
              login + "-crew'");
    }
  }

  std::string deviceIdOf(const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial + "'");
  }

  qarv::test::TestDatabase db{"e2e"};
  // The client joins the tree where it is built (the server-only sanitizer builds have none).
  static std::vector<std::string> programs() {
    std::vector<std::string> p{"console", "hub", "cpegate", "filedepot", "adminsetup"};
    if (std::filesystem::exists(qarv::test::root() + "/bin/client")) p.push_back("client");
    return p;
  }
  qarv::test::InstallTree tree{"e2e", programs()};
  qarv::test::RunningProgram console;
  int hubPort = 0, acsPort = 0, depotPort = 0;
  // Digest, as a protected depot would run.
  int depotAuthMode = 2;
};

// A text of `size` bytes that is not the same in every fragment.
inline std::string imageBytes(size_t size) {
  std::string s(size, '\0');
  unsigned v = 12345;
  for (char& c : s) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return s;
}

}  // namespace e2e
