// A CPE simulator: many test CPEs in one process against an ACS.
//   cpesim --acs URL [--count N] [--oui OUI] [--serial-prefix P] [--interval S]
//          [--auth challenged|none|basic|digest]
//          [--user U] [--password W] [--cr-port PORT] [--cr-user U] [--cr-password W] [--duration S]
//          [--threads T] [--lenient-keys 1]
// Each CPE has its own OUI and serial number (prefix and a 6-digit number) and the test CPE's TR-098
// data model, which it answers the ACS's RPCs from; it proves its ManagementServer pair (--user, --password)
// only as HTTP credentials, answering the scheme the ACS challenges with (--auth challenged, the default),
// and reads its password back as an empty string. It boots ("1 BOOT") at start, informs every
// S seconds ("2 PERIODIC"), and runs a session ("6 CONNECTION REQUEST") when the ACS's connection
// request reaches it on the shared listener (127.0.0.1:PORT/<serial>). Downloads and uploads that the
// ACS asks for are carried out against the file server they name and reported with TransferComplete.
// The CPEs are as strict as TR-069: a ParameterKey or CommandKey over 32 characters is refused with
// Fault 9003 (--lenient-keys 1 takes any length), and a session fails when a request of the CPE gets
// anything but its Response or a SOAP Fault (a Fault counts as a failure too), and when one of its
// messages was answered without having reached the ACS whole. --auth digest answers only a Digest
// challenge and sends every message with its body until it is challenged.
// Prints what happened every 10 s and at the end (duration 0: until SIGINT or SIGTERM).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/cpe/connection_request.h"
#include "tests/cpe/testcpe.h"

using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

struct Options {
  std::string acsUrl;
  int count = 10;
  std::string oui = "00AABB";
  std::string serialPrefix = "SIM";
  int interval = 60;
  AcsAuth auth = AcsAuth::Challenged;
  std::string user, password;
  int crPort = 0;
  std::string crUser, crPassword;
  int duration = 0;
  int threads = 4;
  bool lenientKeys = false;
};

struct Stats {
  std::mutex m;
  long sessions = 0, failed = 0, transfers = 0, transfersFailed = 0, connectionRequests = 0;
  std::map<std::string, long> rpcs;
  std::string lastError;
  void print(const char* when) {
    std::lock_guard lock(m);
    std::printf("%s: %ld sessions, %ld failed, %ld connection requests, %ld transfers (%ld failed); RPCs:", when,
                sessions, failed, connectionRequests, transfers, transfersFailed);
    for (const auto& [method, n] : rpcs) std::printf(" %s %ld", method.c_str(), n);
    std::printf("\n");
    if (!lastError.empty()) std::printf("  last failure: %s\n", lastError.c_str());
    std::fflush(stdout);
  }
};

struct SimCpe {
  std::unique_ptr<TestCpe> cpe;
  Clock::time_point nextInform;
  bool booted = false;
  std::atomic<bool> wanted{false};  // a connection request arrived
};

class Worker {
 public:
  Worker(const Options& o, Stats& stats) : options_(o), stats_(stats) {}
  std::vector<SimCpe*> cpes;

  void wake() {
    std::lock_guard lock(m_);
    cv_.notify_one();
  }

  void run() {
    while (!gStop) {
      Clock::time_point now = Clock::now(), next = now + std::chrono::seconds(1);
      for (SimCpe* c : cpes) {
        if (gStop) break;
        if (c->wanted.exchange(false)) {
          session(*c, {"6 CONNECTION REQUEST"});
        } else if (Clock::now() >= c->nextInform) {
          session(*c, {c->booted ? "2 PERIODIC" : "1 BOOT"});
          c->booted = true;
          c->nextInform = Clock::now() + std::chrono::seconds(options_.interval);
        }
        next = std::min(next, c->nextInform);
      }
      std::unique_lock lock(m_);
      cv_.wait_until(lock, next, [&] {
        return gStop.load() || std::any_of(cpes.begin(), cpes.end(), [](SimCpe* c) { return c->wanted.load(); });
      });
    }
  }

 private:
  void session(SimCpe& c, const std::vector<std::string>& events) {
    auto result = c.cpe->runSession(events);
    record(result);
    // Transfers the ACS asked for, each reported in a session of its own.
    for (const RpcSeen& rpc : result.rpcs) {
      if (rpc.faultCode != 0 || (rpc.method != "Download" && rpc.method != "Upload")) continue;
      auto reply = rpc.method == "Download"
                       ? c.cpe->fetch(rpc)
                       : c.cpe->send(rpc, "# configuration of " + c.cpe->config().identity.serialNumber + "\r\n");
      bool ok = reply.ok && reply.status >= 200 && reply.status < 300;
      {
        std::lock_guard lock(stats_.m);
        ++stats_.transfers;
        if (!ok) ++stats_.transfersFailed;
      }
      record(c.cpe->reportTransferComplete(rpc, ok ? 0 : (rpc.method == "Download" ? 9010 : 9011)));
    }
  }

  void record(const qarv::testcpe::SessionResult& r) {
    std::lock_guard lock(stats_.m);
    ++stats_.sessions;
    std::string error = r.error;
    for (const qarv::testcpe::RequestAnswer& a : r.requests)
      if (error.empty() && a.faultCode != 0) error = a.name + " answered with Fault " + std::to_string(a.faultCode);
    if (!r.ok || !error.empty()) {
      ++stats_.failed;
      stats_.lastError = error;
    }
    for (const RpcSeen& rpc : r.rpcs) ++stats_.rpcs[rpc.method];
  }

  const Options& options_;
  Stats& stats_;
  std::mutex m_;
  std::condition_variable cv_;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--acs") o.acsUrl = v;
    else if (a == "--count") o.count = std::clamp(std::atoi(v.c_str()), 1, 100000);
    else if (a == "--oui") o.oui = v;
    else if (a == "--serial-prefix") o.serialPrefix = v;
    else if (a == "--interval") o.interval = std::max(1, std::atoi(v.c_str()));
    else if (a == "--auth")
      o.auth = v == "basic"    ? AcsAuth::Basic
               : v == "digest" ? AcsAuth::Digest
               : v == "none"   ? AcsAuth::None
                               : AcsAuth::Challenged;
    else if (a == "--user") o.user = v;
    else if (a == "--password") o.password = v;
    else if (a == "--cr-port") o.crPort = std::atoi(v.c_str());
    else if (a == "--cr-user") o.crUser = v;
    else if (a == "--cr-password") o.crPassword = v;
    else if (a == "--duration") o.duration = std::max(0, std::atoi(v.c_str()));
    else if (a == "--threads") o.threads = std::clamp(std::atoi(v.c_str()), 1, 256);
    else if (a == "--lenient-keys") o.lenientKeys = v == "1";
    else return false;
  }
  return (argc % 2) == 1 && !o.acsUrl.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: cpesim --acs URL [--count N] [--oui OUI] [--serial-prefix P] [--interval S]\n"
                 "              [--auth challenged|none|basic|digest] [--user U] [--password W] [--cr-port PORT]\n"
                 "              [--cr-user U] [--cr-password W] [--duration S] [--threads T]\n"
                 "              [--lenient-keys 1]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);

  qarv::testcpe::ConnectionRequestListener listener;
  if (listener.start(o.crPort) == 0) {
    std::fprintf(stderr, "cpesim: the connection-request port %d cannot be opened\n", o.crPort);
    return 1;
  }
  listener.setCredentials(o.crUser, o.crPassword);

  Stats stats;
  std::vector<std::unique_ptr<SimCpe>> cpes;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < std::min(o.threads, o.count); ++t) workers.push_back(std::make_unique<Worker>(o, stats));
  std::unordered_map<std::string, std::pair<SimCpe*, Worker*>> byPath;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < o.count; ++i) {
    char serial[64];
    std::snprintf(serial, sizeof serial, "%s%06d", o.serialPrefix.c_str(), i);
    CpeConfig config;
    config.identity.oui = o.oui;
    config.identity.serialNumber = serial;
    config.acsUrl = o.acsUrl;
    config.auth = o.auth;
    config.acsUser = o.user;
    config.acsPassword = o.password;
    config.ignoreKeyLengths = o.lenientKeys;
    auto sim = std::make_unique<SimCpe>();
    sim->cpe = std::make_unique<TestCpe>(config);
    sim->cpe->model().set("InternetGatewayDevice.DeviceInfo.SerialNumber", serial, 1, false);
    sim->cpe->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", listener.urlFor(serial), 1,
                          false);
    // Boots are spread over the first interval so that the ACS does not see them all at once.
    sim->nextInform = start + std::chrono::milliseconds(static_cast<long long>(o.interval) * 1000 * i / o.count);
    Worker* w = workers[static_cast<size_t>(i) % workers.size()].get();
    w->cpes.push_back(sim.get());
    std::string path = "/";
    path += serial;
    byPath[path] = {sim.get(), w};
    cpes.push_back(std::move(sim));
  }
  listener.setOnRequest([&](const std::string& path) {
    auto it = byPath.find(path);
    if (it == byPath.end()) return;
    {
      std::lock_guard lock(stats.m);
      ++stats.connectionRequests;
    }
    it->second.first->wanted = true;
    it->second.second->wake();
  });
  std::printf("cpesim: %d CPEs (%s, %s000000..) against %s, inform every %d s, connection requests on port %d\n",
              o.count, o.oui.c_str(), o.serialPrefix.c_str(), o.acsUrl.c_str(), o.interval, listener.port());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->run(); });
  Clock::time_point lastPrint = start;
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (o.duration > 0 && Clock::now() - start >= std::chrono::seconds(o.duration)) gStop = true;
    if (Clock::now() - lastPrint >= std::chrono::seconds(10)) {
      stats.print("so far");
      lastPrint = Clock::now();
    }
  }
  for (auto& w : workers) w->wake();
  for (auto& t : threads) t.join();
  listener.setOnRequest(nullptr);
  listener.stop();
  stats.print("end");
  return 0;
}
