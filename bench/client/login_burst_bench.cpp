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
//
// --guessing: the login queue under guessing, at the hub's shipped limits (conf/server.ini [CORE]
// MaxConnection, DefaultTimeout, MaxConnectionPerAddress, DataBaseConnPoolSize). Beside the K list
// clients, operator "desk.alice" logs in once a second from 127.0.0.1, where she logged in before, and
// once a second from an address never seen before (127.1.0.1 on); phases of S seconds:
//   1. alone;
//   2. wrong passwords for another operator's name at R a second, each from the next of 4,000
//      rotating addresses (127.0.0.2 on);
//   3. the same for alice's own name;
//   4. a runaway script: another operator's right password at R2 a second from the rotating addresses.
// Per phase: alice's logins from each desk (granted/tried, paused, p50/p99), the attack's answers by
// code, list requests/s and failures, the operation-log rows and session rows the phase left.
//   <build>/bench/client/login_burst_bench --guessing [--seconds S] [--listers K] [--rate R] [--runaway R2]
// Defaults: 15 s, 4 list clients, R 300, R2 150.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "client/devices/group_list_requests.h"
#include "plugins/admin/admin_requests.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/ini.h"
#include "platform/wirelink/packet_writer.h"
#include "plugins/host/hub_session.h"
#include "tests/support/hostile.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;
using namespace qarv::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int seconds = 15;
  int listers = 4;
  int burst = 24;
  bool guessing = false;
  int rate = 300;
  int runaway = 150;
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

// `count` clients sending the group list request one after the other until `stop`; at the end each
// adds the latencies of its lists answered whole and its failures (under `mutex`).
void startListers(ClientBenchHub& hub, int count, std::atomic<bool>& stop, std::mutex& mutex,
                  std::vector<double>& lists, long& listErrors, std::vector<std::thread>& threads) {
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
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
      lists.insert(lists.end(), mine.begin(), mine.end());
      listErrors += errors;
    });
}

PhaseResult runPhase(ClientBenchHub& hub, const Options& o, bool withBursts) {
  PhaseResult r;
  r.load = loadAverage();
  const MachineTimes t0 = machineTimes();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> listers;
  startListers(hub, o.listers, stop, mutex, r.lists, r.listErrors, listers);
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

// ---- --guessing ----

constexpr const char* kAlice = "desk.alice";
constexpr const char* kAlicePassword = "Alice-pass-17";
constexpr const char* kVictim = "night.victim";
constexpr const char* kVictimPassword = "Victim-pass-29";
constexpr const char* kRunaway = "script.runner";
constexpr const char* kRunawayPassword = "Runner-pass-41";
constexpr int kRotating = 4000;    // attack addresses: 127.0.0.2 on, 250 a /24
constexpr int kDeskListenPort = 4100;

std::string rotatingAddress(long i) {
  const long n = i % kRotating;
  return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}
std::string freshAddress(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

// The client's UserLogin packet (module 1, 1.1), password typed.
std::string userLoginPacket(const std::string& name, const std::string& password, int hubPort) {
  qarv::packet::LogContext log;
  qarv::packet::PacketWriter w(log, 512);
  w.setHeader(1, 1, 1, 1, 1);
  w.addBitString("Login name", name.data(), static_cast<int>(name.size()));
  w.addBitString("Password", password.data(), static_cast<int>(password.size()));
  w.addInt("Hub port", hubPort);
  w.addInt("Listen port", kDeskListenPort);
  const unsigned char* p = w.finish();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(w.length()));
}

// A login from `source`: the reply's result code (1 granted, 3 wrong, 7 paused, ...), -1 without one.
int loginFrom(int hubPort, const std::string& source, const std::string& packet) {
  const int fd = qarv::test::connectFrom(hubPort, source);
  if (fd < 0) return -1;
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  int result = -1;
  if (qarv::test::sendAll(fd, packet)) {
    unsigned char reply[16];
    size_t got = 0;
    ssize_t n;
    while (got < 11 && (n = recv(fd, reply + got, sizeof reply - got, 0)) > 0) got += static_cast<size_t>(n);
    if (got >= 11 && reply[8] == 2 && reply[9] == 1) result = reply[10];
  }
  close(fd);
  return result;
}

struct DeskFigures {
  std::vector<double> granted;  // latency of each granted login
  long tried = 0, paused = 0, other = 0;
};

enum class Attack { None, OtherName, OwnName, Runaway };

struct GuessPhase {
  DeskFigures known, fresh;
  std::map<int, long> attackAnswers;  // result code -> count
  long attackSent = 0;
  std::vector<double> lists;
  long listErrors = 0;
  double seconds = 0;
  long operLogRows = 0, sessionRows = 0;
  std::string machine, load;
};

// Rows of the operation log (its table of the month, made by its first record).
long operLogRows(MYSQL* db) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char table[48];
  std::snprintf(table, sizeof table, "t_operate_note%d%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  if (sqlValue(db, std::string("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                               " AND TABLE_NAME = '") + table + "'") != "1")
    return 0;
  return std::stol(sqlValue(db, std::string("SELECT COUNT(*) FROM ") + table));
}

GuessPhase runGuessPhase(ClientBenchHub& hub, const Options& o, Attack attack, int& nextFresh) {
  GuessPhase r;
  r.load = loadAverage();
  const MachineTimes t0 = machineTimes();
  const long rowsBefore = operLogRows(hub.db());
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::thread> threads;
  startListers(hub, o.listers, stop, mutex, r.lists, r.listErrors, threads);
  const std::string alicePacket = userLoginPacket(kAlice, kAlicePassword, hub.port());
  auto desk = [&](DeskFigures& f, bool freshEach) {
    auto next = Clock::now();
    while (!stop) {
      std::string source = "127.0.0.1";
      if (freshEach) {
        std::lock_guard<std::mutex> lock(mutex);
        source = freshAddress(nextFresh++);
      }
      const auto t = Clock::now();
      const int rc = loginFrom(hub.port(), source, alicePacket);
      const double ms = msSince(t);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++f.tried;
        if (rc == 1) f.granted.push_back(ms);
        else if (rc == 7) ++f.paused;
        else ++f.other;
      }
      next += std::chrono::seconds(1);
      while (!stop && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  threads.emplace_back([&] { desk(r.known, false); });
  threads.emplace_back([&] { desk(r.fresh, true); });

  // The attack: attempt i is due at i / rate seconds; senders take the next due attempt.
  std::string attackPacket;
  int rate = o.rate;
  switch (attack) {
    case Attack::None: break;
    case Attack::OtherName: attackPacket = userLoginPacket(kVictim, "guess-pw", hub.port()); break;
    case Attack::OwnName: attackPacket = userLoginPacket(kAlice, "guess-pw", hub.port()); break;
    case Attack::Runaway:
      attackPacket = userLoginPacket(kRunaway, kRunawayPassword, hub.port());
      rate = o.runaway;
      break;
  }
  const auto start = Clock::now();
  std::atomic<long> ticket{0};
  if (!attackPacket.empty())
    for (int s = 0; s < 96; ++s)
      threads.emplace_back([&] {
        std::map<int, long> mine;
        long sent = 0;
        while (!stop) {
          const long i = ticket++;
          const auto due = start + std::chrono::microseconds(i * 1000000L / rate);
          while (!stop && Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (stop) break;
          ++mine[loginFrom(hub.port(), rotatingAddress(i), attackPacket)];
          ++sent;
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [code, n] : mine) r.attackAnswers[code] += n;
        r.attackSent += sent;
      });
  while (msSince(start) < o.seconds * 1000.0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r.seconds = msSince(start) / 1000.0;
  stop = true;
  for (std::thread& t : threads) t.join();
  r.machine = idleAndSteal(t0, machineTimes());
  r.operLogRows = operLogRows(hub.db()) - rowsBefore;
  r.sessionRows = std::stol(sqlValue(hub.db(), "SELECT COUNT(*) FROM t_onlineoperator"));
  return r;
}

void reportDesk(const char* phase, const char* desk, const DeskFigures& f) {
  std::printf("%s: alice from %s: %zu/%ld granted, %ld paused, %ld other, p50 %.0f ms, p99 %.0f ms\n", phase, desk,
              f.granted.size(), f.tried, f.paused, f.other, percentile(f.granted, 0.50), percentile(f.granted, 0.99));
}

void reportGuessPhase(const char* phase, const GuessPhase& r) {
  reportDesk(phase, "her usual desk", r.known);
  reportDesk(phase, "fresh addresses", r.fresh);
  if (r.attackSent > 0) {
    std::printf("%s: attack %ld sent (%.0f/s), answers:", phase, r.attackSent,
                static_cast<double>(r.attackSent) / r.seconds);
    for (const auto& [code, n] : r.attackAnswers) std::printf(" %d x%ld", code, n);
    std::printf("\n");
  }
  std::printf("%s: %.0f list requests/s, p50 %.1f ms, p99 %.1f ms, %ld failed; %ld operation-log rows, %ld session rows\n",
              phase, static_cast<double>(r.lists.size()) / r.seconds, percentile(r.lists, 0.50),
              percentile(r.lists, 0.99), r.listErrors, r.operLogRows, r.sessionRows);
  std::printf("%s: machine %s, load average %s\n", phase, r.machine.c_str(), r.load.c_str());
}

int shippedCore(const char* key) {
  ini_t ini = ini_open((qarv::test::sourceDir() + "/conf/server.ini").c_str());
  if (!ini) die("cannot read conf/server.ini");
  const int v = ini_get_int_value(ini, "CORE", key, 0);
  ini_close(ini);
  return v;
}

int runGuessing(const Options& o) {
  std::map<std::string, std::string> core;
  for (const char* key : {"MaxConnection", "DefaultTimeout", "MaxConnectionPerAddress", "DataBaseConnPoolSize"})
    core[key] = std::to_string(shippedCore(key));
  ClientBenchHub hub("bench_loginguess", ClientBenchHub::kAllRights, core);
  seedDevices(hub.db(), 1000, kGroups);
  for (const auto& [name, password] : {std::pair{kAlice, kAlicePassword}, std::pair{kVictim, kVictimPassword},
                                       std::pair{kRunaway, kRunawayPassword}})
    sql(hub.db(), std::string("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES ('") + name +
                      "', '" + name + "', 1, '" + toolbelt::base64Encode(password) + "')");
  sql(hub.db(), "INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, 'DEV_VIEW' FROM t_operator o"
                " WHERE o.LOGINNAME <> '" + hub.login() + "'");
  sql(hub.db(), "UPDATE t_system_param SET OPERSAME = 0");
  const LoginSession standing = hub.logIn(4000);
  // Each logs in once from 127.0.0.1 (their passwords are hashed then); alice's usual desk.
  for (const auto& [name, password] : {std::pair{kAlice, kAlicePassword}, std::pair{kVictim, kVictimPassword},
                                       std::pair{kRunaway, kRunawayPassword}})
    if (loginFrom(hub.port(), "127.0.0.1", userLoginPacket(name, password, hub.port())) != 1)
      die(std::string("first login of ") + name + " refused");
  if (loginFrom(hub.port(), rotatingAddress(0), userLoginPacket("nobody", "x", hub.port())) < 0)
    die("cannot log in from " + rotatingAddress(0));
  std::printf("hub [CORE] MaxConnection=%s DefaultTimeout=%s MaxConnectionPerAddress=%s DataBaseConnPoolSize=%s;"
              " %d s a phase, %d list clients, guessing at %d/s, runaway at %d/s from %d addresses; %u cores\n",
              core["MaxConnection"].c_str(), core["DefaultTimeout"].c_str(), core["MaxConnectionPerAddress"].c_str(),
              core["DataBaseConnPoolSize"].c_str(), o.seconds, o.listers, o.rate, o.runaway, kRotating,
              std::thread::hardware_concurrency());
  int nextFresh = 0;
  const std::pair<const char*, Attack> phases[] = {{"alone", Attack::None},
                                                   {"guessing another name", Attack::OtherName},
                                                   {"guessing alice's name", Attack::OwnName},
                                                   {"runaway script", Attack::Runaway}};
  for (const auto& [name, attack] : phases) {
    reportGuessPhase(name, runGuessPhase(hub, o, attack, nextFresh));
    keepAliveRequest("127.0.0.1", hub.port(), standing.operatorId);
    std::fflush(stdout);
  }
  qarv::plugin::SetHubSessionSecret(nullptr, standing.secret);
  return 0;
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
    else if (a == "--guessing") o.guessing = true;
    else if (a == "--rate") o.rate = std::clamp(intArgument(argc, argv, i), 1, 2000);
    else if (a == "--runaway") o.runaway = std::clamp(intArgument(argc, argv, i), 1, 2000);
    else die("unknown argument " + a);
  }
  if (o.guessing) return runGuessing(o);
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
