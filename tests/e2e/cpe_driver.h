#pragma once
// A simulated CPE of the end-to-end tests, behind a connection-request listener shared by all.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cpe/connection_request.h"
#include "tests/cpe/testcpe.h"

namespace e2e {

using qarv::testcpe::RpcSeen;

inline constexpr char kNtpParam[] = "InternetGatewayDevice.Time.NTPServer1";

// One simulated CPE: runs a session each time its connection-request port was hit, carries out the
// transfers the ACS asked for and reports them.
class CpeDriver {
 public:
  CpeDriver(const std::string& serial, const std::string& acsUrl, qarv::testcpe::ConnectionRequestListener& wake)
      : wake_(wake), path_("/" + serial) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = acsUrl;
    cpe_ = std::make_unique<qarv::testcpe::TestCpe>(config);
    cpe_->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", wake.urlFor(serial));
  }
  ~CpeDriver() { stop(); }

  // The first contact: a boot session registers the device.
  qarv::testcpe::SessionResult boot() { return cpe_->runSession({"0 BOOTSTRAP", "1 BOOT"}); }
  void startAnswering() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::string serial() const { return cpe_->config().identity.serialNumber; }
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
      session({"6 CONNECTION REQUEST"}, nullptr);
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
};

}  // namespace e2e
