// The cost of logins to the other operators: bursts of as many logins at once as the hub's database
// pool holds, beside clients sending list requests. Against the real hub and modules (the one client
// harness: own MariaDB, the hub in a work tree, 1,000 devices in 100 groups), two phases of S seconds:
//   1. baseline: K clients send the client's group list request (QueryAllDeviceGroup) one after the
//      other;
//   2. the same while bursts of N logins (the client's UserLogin with the right password, each from
//      a listen port of its own, so that none replaces another's session) start together, the next
//      burst when the last login of the previous one was answered.
// Per phase: list requests/s, list latency p50/p99/max, failed lists; in phase 2 also the logins
// answered, their latency p50/p99/max, refused ones and the machine's idle and steal.
//   <build>/bench/client/login_burst_bench [--seconds S] [--listers K] [--burst N]
// Defaults: 15 s, 4 list clients, N = 24 (the pool's size, [CORE] DataBaseConnPoolSize).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "client/devices/group_list_requests.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/host/hub_session.h"

using namespace qarv::admin;
using namespace qarv::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int seconds = 15;
  int listers = 4;
  int burst = 24;
};

constexpr int kGroups = 100;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PhaseResult {
  std::vector<double> lists;   // latency of each list request answered whole
  std::vector<double> logins;  // latency of each login answered OK
  long listErrors = 0, loginErrors = 0, bursts = 0;
  double seconds = 0;
  std::string machine, load;
};

PhaseResult runPhase(ClientBenchHub& hub, const Options& o, bool withBursts) {
  PhaseResult r;
  r.load = loadAverage();
  const MachineTimes t0 = machineTimes();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> listers;
  for (int i = 0; i < o.listers; ++i)
    listers.emplace_back([&] {
      std::vector<double> mine;
      long errors = 0;
      while (!stop) {
        std::vector<DeviceGroupData> groups;
        const auto t = Clock::now();
        if (queryAllDeviceGroupRequest("127.0.0.1", hub.port(), groups) == 1 &&
            static_cast<int>(groups.size()) == kGroups) {
          mine.push_back(msSince(t));
        } else {
          ++errors;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      r.lists.insert(r.lists.end(), mine.begin(), mine.end());
      r.listErrors += errors;
    });
  const auto start = Clock::now();
  int nextPort = 5000;
  while (msSince(start) < o.seconds * 1000.0) {
    if (!withBursts) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::vector<std::thread> burst;
    for (int i = 0; i < o.burst; ++i)
      burst.emplace_back([&, port = nextPort++] {
        LoginSession session;
        const auto t = Clock::now();
        const int rc = loginRequest("127.0.0.1", hub.port(), hub.login(), hub.password(), port, session);
        const double ms = msSince(t);
        std::lock_guard<std::mutex> lock(mutex);
        if (rc == kAdminOk) {
          r.logins.push_back(ms);
        } else if (r.loginErrors++ < 5) {
          std::fprintf(stderr, "login_burst_bench: login answered %d\n", rc);
        }
      });
    for (std::thread& t : burst) t.join();
    ++r.bursts;
  }
  r.seconds = msSince(start) / 1000.0;
  stop = true;
  for (std::thread& t : listers) t.join();
  r.machine = idleAndSteal(t0, machineTimes());
  return r;
}

void report(const char* phase, const PhaseResult& r) {
  std::printf("%s: %.0f list requests/s, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %ld failed\n", phase,
              static_cast<double>(r.lists.size()) / r.seconds, percentile(r.lists, 0.50), percentile(r.lists, 0.99),
              percentile(r.lists, 1.0), r.listErrors);
  if (r.bursts > 0)
    std::printf("%s: %ld bursts, %zu logins in %.1f s (%.1f/s), p50 %.0f ms, p99 %.0f ms, max %.0f ms, %ld refused\n",
                phase, r.bursts, r.logins.size(), r.seconds, static_cast<double>(r.logins.size()) / r.seconds,
                percentile(r.logins, 0.50), percentile(r.logins, 0.99), percentile(r.logins, 1.0), r.loginErrors);
  std::printf("%s: machine %s, load average %s\n", phase, r.machine.c_str(), r.load.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("login_burst_bench");
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds") o.seconds = intArgument(argc, argv, i);
    else if (a == "--listers") o.listers = intArgument(argc, argv, i);
    else if (a == "--burst") o.burst = std::clamp(intArgument(argc, argv, i), 1, 200);
    else die("unknown argument " + a);
  }
  ClientBenchHub hub("bench_loginburst", ClientBenchHub::kAllRights,
                     {{"MaxConnection", "200"}, {"DataBaseConnPoolSize", std::to_string(o.burst)}});
  seedDevices(hub.db(), 1000, kGroups);
  const LoginSession standing = hub.logIn(4000);
  std::printf("hub [CORE] DataBaseConnPoolSize=%d MaxConnection=200; %d s a phase, %d list clients, bursts of %d "
              "logins; %u cores\n",
              o.burst, o.seconds, o.listers, o.burst, std::thread::hardware_concurrency());
  const PhaseResult base = runPhase(hub, o, false);
  report("baseline", base);
  // Every login makes its session the process's; each stays live, so the lists keep a valid secret.
  const PhaseResult bursts = runPhase(hub, o, true);
  report("login bursts", bursts);
  qarv::plugin::SetHubSessionSecret(nullptr, standing.secret);
  return 0;
}
