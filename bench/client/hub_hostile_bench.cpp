// Operator logins beside idle connections: the hub half of the hostile mix. Two phases of S seconds
// against the real hub and modules (the one client harness: own MariaDB, the hub in a work tree):
//   1. baseline: logins one after the other, each the client's UserLogin (each replaces the one
//      before, as a client logging in again does; the last is ended by DeleteOnlineOperator), while K
//      clients send the client's group list request (QueryAllDeviceGroup) one after the other in a
//      standing session;
//   2. the same while C idle connections are held open to the hub from other loopback addresses
//      (127.0.0.2 and on, A of them): half send nothing, half a partial packet head (--junk: each sends
//      a session packet with a made-up secret at once and every 2 s); each one the hub closes is
//      opened again (at once after an idle close, 100 ms later after a refusal). --unfinished: each
//      sends instead the first packet of a SetOperatorAuth announcing 1,000,000 packets, without a
//      session, and nothing more.
// --one-per-address: the crowd of the attack that shut operators out: C silent connections, one from
// each of C addresses, each opened again 100 ms after the hub closes it; the operator beside it logs
// in once a second and one list client lists every 100 ms.
// --oversized N, afterwards: the standing session sends a SetOperatorAuth announcing N packets and
// streams them as fast as the hub takes them; the hub's resident memory before, at most meanwhile and
// after, and how many packets it took before it ended the connection.
// The logins run in a child process of their own: a login makes its session the process's, and the
// list clients must keep the standing session's secret whatever the loop does.
// Per phase: logins done, login latency p50/p99/max, errors, list requests/s, the idle connections
// the hub refused (closed within 250 ms of opening), closed early to make room for another
// connection and closed as idle (at DefaultTimeout), and the machine's idle and steal. Target: login
// p99 < 100 ms and no errors under the idle connections.
//   <build>/bench/client/hub_hostile_bench [--seconds S] [--listers K] [--idle C] [--idle-addresses A]
//       [--timeout T] [--max-connection M] [--per-address P] [--junk | --unfinished | --one-per-address]
//       [--oversized N]
// T, M and P are the hub's [CORE] DefaultTimeout, MaxConnection and MaxConnectionPerAddress. Defaults:
// 15 s, 4 list clients, 100 idle connections from 4 addresses, T 3 s, M 100 and P 25 (the hub's own
// MaxConnection and share of it).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "client/devices/group_list_requests.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/host/hub_session.h"
#include "platform/wirelink/packet_writer.h"
#include "platform/wirelink/session_packet.h"
#include "tests/support/hostile.h"

using namespace qarv::admin;

using namespace qarv::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int seconds = 15;
  int listers = 4;
  int idle = 100;
  int idleAddresses = 4;
  int timeout = 3;
  int maxConnection = 100;
  int perAddress = 25;
  bool junk = false;  // the crowd sends a session packet with a made-up secret at once and every 2 s
  bool unfinished = false;  // the crowd sends the first packet of a request announcing a million packets
  int oversized = 0;        // packets of the SetOperatorAuth streamed at the end (0: none)
  bool onePerAddress = false;  // one silent connection an address, again 100 ms after each close; paced operator
};

// A SetOperatorAuth packet: `total` and `number`, the acting operator, then `items` rights of operator 1.
std::vector<unsigned char> setOperatorAuthPacket(int total, int number, int items) {
  qarv::packet::PacketWriter w({});
  w.setHeader(qarv::packet::kRequest, 1, 2, 3, 1);
  w.addInt("Packet total", total);
  w.addInt("Packet number", number);
  w.addString("Login operator", "bench.operator");
  for (int i = 0; i < items; ++i) {
    w.addSequence("Operator Auth", (number - 1) * items + i + 1);
    w.addInt("Operator id", 1);
    w.addString("Right id", "SYS_OM_OPER_VIEW");
  }
  const unsigned char* p = w.finish();
  return {p, p + w.length()};
}

constexpr int kGroups = 100;
constexpr int kLoginListenPort = 4001;  // the standing session of the list clients has 4000

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A TCP connection from 127.0.0.<host> to 127.0.0.1:port, non-blocking once open; -1 when none opens.
int connectFrom(int host, int port) {
  int fd = qarv::test::connectFrom(port, "127.0.0." + std::to_string(host));
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Idle connections held open to the hub and opened again when it closes them.
class IdleCrowd {
 public:
  IdleCrowd(int port, const Options& o) : port_(port), options_(o), slots_(static_cast<size_t>(o.idle)) {}
  ~IdleCrowd() { stop(); }

  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Slot& s : slots_)
      if (s.fd >= 0) close(s.fd);
  }

  long opened = 0, connectFailures = 0;
  long refused = 0;     // closed at once
  long gaveWay = 0;     // closed before the idle timeout: the place went to another address's connection
  long closedIdle = 0;  // closed at the idle timeout
  double idleAgeMin = 0, idleAgeMax = 0, idleAgeSum = 0;
  int heldMax = 0;  // open past the refusal window, at most

 private:
  struct Slot {
    int fd = -1;
    Clock::time_point openedAt, reopenAt, sentAt;
  };

  // A close this soon after opening is a refusal at the door.
  static constexpr double kRefusalWindowMs = 250;

  void open(size_t i) {
    Slot& s = slots_[i];
    s.fd = connectFrom(2 + static_cast<int>(i) % options_.idleAddresses, port_);
    if (s.fd < 0) {
      ++connectFailures;
      s.reopenAt = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    ++opened;
    s.openedAt = s.sentAt = Clock::now();
    if (options_.onePerAddress) return;
    if (options_.junk) return sendJunk(s);
    if (options_.unfinished) {
      static const std::vector<unsigned char> first = setOperatorAuthPacket(1000000, 1, 50);
      (void)send(s.fd, first.data(), first.size(), MSG_NOSIGNAL);
      return;
    }
    // Every other one sends the first bytes of a packet head and nothing more.
    static const unsigned char head[3] = {1, 2, 2};
    if (i % 2 == 1) (void)send(s.fd, head, sizeof head, MSG_NOSIGNAL);
  }

  // A session packet with 32 made-up bytes as its secret.
  void sendJunk(Slot& s) {
    std::string secret(32, ' ');
    for (char& c : secret) c = static_cast<char>(random_() % 255 + 1);
    const std::vector<unsigned char> p = qarv::packet::sessionPacket(1, secret);
    (void)send(s.fd, p.data(), p.size(), MSG_NOSIGNAL);
    s.sentAt = Clock::now();
  }

  void closed(size_t i) {
    Slot& s = slots_[i];
    close(s.fd);
    s.fd = -1;
    const double age = msSince(s.openedAt);
    if (age < kRefusalWindowMs) {
      ++refused;
      s.reopenAt = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    if (age < options_.timeout * 1000.0 - 10) {  // the hub counts its timeout from a little after the connect
      ++gaveWay;
    } else {
      if (closedIdle == 0 || age < idleAgeMin) idleAgeMin = age;
      idleAgeMax = std::max(idleAgeMax, age);
      idleAgeSum += age;
      ++closedIdle;
    }
    if (options_.onePerAddress) {
      s.reopenAt = Clock::now() + std::chrono::milliseconds(100);
      return;
    }
    open(i);
  }

  void run() {
    for (size_t i = 0; i < slots_.size(); ++i) open(i);
    std::vector<pollfd> fds;
    std::vector<size_t> which;
    while (!stop_) {
      fds.clear();
      which.clear();
      const auto now = Clock::now();
      int held = 0;
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) {
          if (now >= slots_[i].reopenAt) open(i);
          if (slots_[i].fd < 0) continue;
        }
        fds.push_back({slots_[i].fd, POLLIN, 0});
        which.push_back(i);
      }
      if (poll(fds.data(), fds.size(), 20) < 0) continue;
      for (size_t k = 0; k < fds.size(); ++k) {
        Slot& s = slots_[which[k]];
        if (fds[k].revents) {
          char buf[64];
          ssize_t n = recv(fds[k].fd, buf, sizeof buf, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closed(which[k]);
            continue;
          }
        }
        if (options_.junk && msSince(s.sentAt) >= 2000) sendJunk(s);
        // Held: still open past the time in which the hub refuses.
        if (msSince(s.openedAt) >= kRefusalWindowMs) ++held;
      }
      heldMax = std::max(heldMax, held);
    }
  }

  int port_;
  Options options_;
  std::vector<Slot> slots_;
  std::mt19937 random_{7};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct PhaseResult {
  std::vector<double> logins;  // latency of each login answered OK
  long loginErrors = 0, logoutErrors = 0, lists = 0, listErrors = 0;
  double seconds = 0;
};

// The login loop, in a child process (--login-loop): UserLogin from one listen port for `seconds`, one
// every paceMs (0: one after the other), each replacing the one before; the last ended by its own
// DeleteOnlineOperator. A line a login on standard output: "ok <ms>" or "error <code>", then
// "logout <1 or 0>". The password comes on standard input.
int loginLoop(int port, const std::string& login, int listenPort, int seconds, int paceMs) {
  std::string password;
  if (!std::getline(std::cin, password)) return 2;
  const auto start = Clock::now();
  int last = 0, tries = 0;
  while (msSince(start) < seconds * 1000.0) {
    LoginSession session;
    const auto t = Clock::now();
    const int rc = loginRequest("127.0.0.1", port, login, password, listenPort, session);
    const double ms = msSince(t);
    ++tries;
    if (rc == kAdminOk) {
      last = session.operatorId;
      std::printf("ok %.3f\n", ms);
    } else {
      std::printf("error %d\n", rc);
    }
    std::fflush(stdout);
    if (paceMs > 0)
      std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long>(paceMs) * tries));
    else if (rc != kAdminOk)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // as a person would try again, not at once
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("logout %d\n", last == 0 || deleteOnlineOperatorRequest("127.0.0.1", port, login, last) == 1 ? 1 : 0);
  return 0;
}

// Starts this program as the login loop; its output as a stream, its pid in `*pid`.
FILE* startLoginLoop(ClientBenchHub& hub, const Options& o, pid_t* pid) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::vector<std::string> args = {"hub_hostile_bench", "--login-loop", std::to_string(hub.port()), hub.login(),
                                         std::to_string(kLoginListenPort), std::to_string(o.seconds),
                                         std::to_string(o.onePerAddress ? 1000 : 0)};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) die("cannot start the login loop");
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  const std::string line = hub.password() + "\n";
  if (write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) die("cannot hand over the password");
  close(in[1]);
  return fdopen(out[0], "r");
}

PhaseResult runPhase(ClientBenchHub& hub, const Options& o, const LoginSession& standing) {
  PhaseResult r;
  std::atomic<bool> stop{false};
  std::atomic<long> lists{0}, listErrors{0};
  std::vector<std::thread> listers;
  const int listerCount = o.onePerAddress ? 1 : o.listers;
  for (int i = 0; i < listerCount; ++i)
    listers.emplace_back([&] {
      while (!stop) {
        std::vector<DeviceGroupData> groups;
        if (queryAllDeviceGroupRequest("127.0.0.1", hub.port(), groups) == 1 &&
            static_cast<int>(groups.size()) == kGroups) {
          ++lists;
        } else {
          ++listErrors;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (o.onePerAddress) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  const auto start = Clock::now();
  pid_t child = 0;
  FILE* loop = startLoginLoop(hub, o, &child);
  auto kept = start;
  char line[64];
  while (std::fgets(line, sizeof line, loop)) {
    double ms = 0;
    int code = 0;
    if (std::sscanf(line, "ok %lf", &ms) == 1) {
      r.logins.push_back(ms);
    } else if (std::sscanf(line, "error %d", &code) == 1) {
      if (r.loginErrors++ < 5) std::fprintf(stderr, "hub_hostile_bench: login answered %d\n", code);
    } else if (std::sscanf(line, "logout %d", &code) == 1) {
      r.logoutErrors += code == 1 ? 0 : 1;
    }
    if (msSince(kept) > 10000) {  // the list clients' session stays live
      keepAliveRequest("127.0.0.1", hub.port(), standing.operatorId);
      kept = Clock::now();
    }
  }
  std::fclose(loop);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the login loop failed");
  r.seconds = msSince(start) / 1000.0;
  stop = true;
  for (std::thread& t : listers) t.join();
  r.lists = lists;
  r.listErrors = listErrors;
  return r;
}

void report(const char* phase, const PhaseResult& r, const std::string& machine, const std::string& load) {
  std::printf("%s: %zu logins in %.1f s, p50 %.1f ms, p99 %.1f ms, max %.1f ms, errors %ld (logouts refused %ld)\n",
              phase, r.logins.size(), r.seconds, percentile(r.logins, 0.50), percentile(r.logins, 0.99),
              percentile(r.logins, 1.0), r.loginErrors, r.logoutErrors);
  std::printf("%s: %ld list requests (%.0f/s), %ld failed; machine %s, load average %s\n", phase, r.lists,
              static_cast<double>(r.lists) / r.seconds, r.listErrors, machine.c_str(), load.c_str());
}

// One SetOperatorAuth of `packets` packets of 50 rights, streamed on the standing session's connection.
void oversizedRequest(ClientBenchHub& hub, const LoginSession& standing, int packets) {
  const int pid = hub.hubPid();
  const long before = processFigures(pid).rssKb;
  std::atomic<bool> done{false};
  std::atomic<long> most{before};
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most.load(), processFigures(pid).rssKb);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int fd = qarv::test::connectFrom(hub.port(), "127.0.0.1");
  const std::vector<unsigned char> opening = qarv::packet::sessionPacket(1, standing.secret);
  int taken = 0;
  const auto start = Clock::now();
  if (fd >= 0 && send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(opening.size())) {
    for (int n = 1; n <= packets; ++n) {
      const std::vector<unsigned char> p = setOperatorAuthPacket(packets, n, 50);
      if (!qarv::test::sendAll(fd, std::string(p.begin(), p.end()))) break;
      taken = n;
    }
  }
  const double ms = msSince(start);
  if (fd >= 0) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  done = true;
  sampler.join();
  const long after = processFigures(pid).rssKb;
  std::printf("oversized SetOperatorAuth announcing %d packets: %d sent before the hub ended the connection "
              "(%.0f ms); hub resident memory %ld KiB before, at most %ld KiB meanwhile, %ld KiB after\n",
              packets, taken, ms, before, most.load(), after);
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("hub_hostile_bench");
  if (argc == 7 && std::string(argv[1]) == "--login-loop")
    return loginLoop(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds") o.seconds = intArgument(argc, argv, i);
    else if (a == "--listers") o.listers = intArgument(argc, argv, i);
    else if (a == "--idle") o.idle = intArgument(argc, argv, i);
    else if (a == "--idle-addresses") o.idleAddresses = std::clamp(intArgument(argc, argv, i), 1, 250);
    else if (a == "--timeout") o.timeout = intArgument(argc, argv, i);
    else if (a == "--max-connection") o.maxConnection = intArgument(argc, argv, i);
    else if (a == "--per-address") o.perAddress = intArgument(argc, argv, i);
    else if (a == "--junk") o.junk = true;
    else if (a == "--unfinished") o.unfinished = true;
    else if (a == "--oversized") o.oversized = intArgument(argc, argv, i);
    else if (a == "--one-per-address") o.onePerAddress = true;
    else die("unknown argument " + a);
  }
  if (o.onePerAddress) o.idleAddresses = std::min(o.idle, 250);
  ClientBenchHub hub("bench_hubhostile", ClientBenchHub::kAllRights,
                     {{"DefaultTimeout", std::to_string(o.timeout)},
                      {"MaxConnection", std::to_string(o.maxConnection)},
                      {"MaxConnectionPerAddress", std::to_string(o.perAddress)},
                      {"DataBaseConnPoolSize", "20"}});
  seedDevices(hub.db(), 1000, kGroups);
  const LoginSession standing = hub.logIn(4000);
  if (int probe = connectFrom(2, hub.port()); probe >= 0)
    close(probe);
  else
    die("cannot connect from 127.0.0.2");
  std::printf("hub [CORE] DefaultTimeout=%d MaxConnection=%d MaxConnectionPerAddress=%d DataBaseConnPoolSize=20; "
              "%d s a phase, %d list clients, %d %s connections from %d source address(es) (127.0.0.2 on)\n",
              o.timeout, o.maxConnection, o.perAddress, o.seconds, o.listers, o.idle,
              o.junk ? "made-up-secret" : o.unfinished ? "unfinished-request" : o.onePerAddress ? "silent" : "idle",
              o.idleAddresses);
  if (o.onePerAddress)
    std::printf("one connection an address, opened again 100 ms after each close; a login a second, a list "
                "every 100 ms\n");

  MachineTimes t0 = machineTimes();
  std::string load = loadAverage();
  PhaseResult base = runPhase(hub, o, standing);
  report("baseline", base, idleAndSteal(t0, machineTimes()), load);

  IdleCrowd crowd(hub.port(), o);
  crowd.start();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the crowd in place before the first login
  t0 = machineTimes();
  load = loadAverage();
  PhaseResult hostile = runPhase(hub, o, standing);
  const std::string machine = idleAndSteal(t0, machineTimes());
  crowd.stop();
  report("idle crowd", hostile, machine, load);
  char idleAges[96] = "";
  if (crowd.closedIdle > 0)
    std::snprintf(idleAges, sizeof idleAges, " after %.1f-%.1f s (mean %.1f s)", crowd.idleAgeMin / 1000,
                  crowd.idleAgeMax / 1000, crowd.idleAgeSum / 1000 / static_cast<double>(crowd.closedIdle));
  std::printf("idle crowd: %ld opened (%ld could not connect), %ld refused at once, %ld closed to make room for "
              "another connection, %ld closed as idle%s, at most %d held at once\n",
              crowd.opened, crowd.connectFailures, crowd.refused, crowd.gaveWay, crowd.closedIdle, idleAges,
              crowd.heldMax);
  const bool met = hostile.loginErrors == 0 && hostile.logoutErrors == 0 && hostile.listErrors == 0 &&
                   percentile(hostile.logins, 0.99) < 100;
  std::printf("target (login p99 < 100 ms, no errors, under the idle connections): %s\n", met ? "met" : "NOT met");
  if (o.oversized > 0) oversizedRequest(hub, standing, o.oversized);
  return 0;
}
