// Load benchmark of the hub program with the real modules and a private MariaDB.
//   hub_bench [--clients N] [--seconds S] [--devices D]
// 1. starts a throw-away MariaDB (scripts/db.sh test-start) and fills a database: D devices
//    (default 100,000), 50 configuration templates, 200 deploy tasks, 50 backup tasks;
// 2. runs the built hub from a temporary installation tree against it;
// 3. measures one client receiving the whole device list (QueryAllDevice) alone;
// 4. N clients (default 50) for S seconds (default 20) each sending list requests one after the
//    other, one connection per request as the plug-ins do: the device list, the template list,
//    the deploy-task list and the backup-task list; reports requests per second per kind and the
//    device list's time under load.
// Request kinds whose module does not answer in this build are left out of the mix (and named).
#include <mysql.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "platform/win32/process.h"
#include "platform/wirelink/asn1.h"
#include "platform/wirelink/session_packet.h"
#include "platform/wirelink/tcp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace qarv::bench;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

qarv::win32::PROCESS_INFORMATION hub;

// The hub ends as the console ends it.
void endHub() {
  if (hub.hProcess) {
    kill(hub.dwProcessId, SIGTERM);
    if (qarv::win32::WaitForSingleObject(hub.hProcess, 15000) != qarv::win32::WAIT_OBJECT_0)
      std::printf("the hub did not end within 15 s of SIGTERM\n");
    qarv::win32::CloseHandle(hub.hProcess);
    hub.hProcess = nullptr;
  }
}

struct RequestKind {
  const char* name;
  unsigned char module, group, command;
  int weight;  // share of the mix
};

const RequestKind kKinds[] = {
    {"QueryAllDevice", 2, 1, 5, 1},
    {"ConfigTemplateList", 3, 1, 4, 6},
    {"TaskList", 3, 2, 3, 6},
    {"QueryAllBackupDeviceTask", 3, 4, 3, 6},
};

// The bench operator's session; the hub keeps its SHA-256.
constexpr const char* kSessionSecret = "bench-session-secret-0123456789ab";

// One list request on a new connection, opened by the session packet, read until the packet whose
// number equals the count.
// Returns the packets read, 0 on any failure.
int listRequest(int port, const RequestKind& k, int timeoutMs) {
  int sock = 0, err = 0;
  wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, &sock, &err);
  if (!c) return 0;
  unsigned char req[8] = {1, k.module, k.group, k.command, 0, 1, 0, 8};
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(k.module, kSessionSecret);
  int packets = 0;
  if (wirelink_tcp_client_send(c, session.data(), static_cast<int>(session.size()), &err) == 0 &&
      wirelink_tcp_client_send(c, req, 8, &err) == 0) {
    unsigned char buf[WIRELINK_MAX_PACKET];
    while (true) {
      int len = sizeof buf;
      if (wirelink_tcp_client_recv(c, buf, &len, timeoutMs, &err) != 0) {
        packets = 0;
        break;
      }
      ++packets;
      int left = len - 8, count = 0, number = 0;
      unsigned char type = ASN_INTEGER;
      char text[ASN_ERRBUF_SIZE];
      const unsigned char* p = asn_parse_int(buf + 8, &left, &type, &count, 4, text);
      type = ASN_INTEGER;
      if (p) p = asn_parse_int(p, &left, &type, &number, 4, text);
      if (!p) {
        packets = 0;
        break;
      }
      if (number >= count) break;
    }
  }
  wirelink_tcp_client_close(c);
  return packets;
}

void seed(MYSQL* db, int devices) {
  loadSchema(db);
  seedDevices(db, devices);
  std::string t = "INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) VALUES ";
  for (int i = 1; i <= 50; ++i)
    t += (i > 1 ? "," : "") + std::string("('template") + std::to_string(i) + "',0,'..|configtemplate|',1700000000,'bench')";
  sql(db, t);
  std::string d = "INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, RESULT, DESCRIPTION) VALUES ";
  for (int i = 1; i <= 200; ++i)
    d += (i > 1 ? "," : "") + std::string("('deploy") + std::to_string(i) + "',0,1700000000,'admin',0,-1,'bench')";
  sql(db, d);
  std::string b = "INSERT INTO t_backup_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, RESULT, DESCRIPTION) VALUES ";
  for (int i = 1; i <= 50; ++i)
    b += (i > 1 ? "," : "") + std::string("('backup") + std::to_string(i) + "',0,1700000000,'admin',0,0,'bench')";
  sql(db, b);
  // The operator whose live session the clients' requests come from (modules admit requests of
  // logged-in operators only); its keep-alive lies ahead, so the purge leaves it.
  sql(db, "INSERT INTO t_operator (LOGINNAME, FULLNAME) VALUES ('bench', 'Bench Operator')");
  sql(db, "INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, r.RIGHTID FROM t_operator o, "
          "(SELECT DISTINCT RIGHTID FROM t_default_authority) r WHERE o.LOGINNAME = 'bench'");
  sql(db, std::string("INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, LOGINTIME, POLLTIME,"
          " OPERATORID, SECRETHASH) SELECT 'bench', 'bench-session', '127.0.0.1', 4000, UNIX_TIMESTAMP(),"
          " UNIX_TIMESTAMP() + 86400, ID, SHA2('") + kSessionSecret + "', 256) FROM t_operator WHERE LOGINNAME = 'bench'");
  sql(db, "COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("hub_bench");
  int clients = 50, seconds = 20, devices = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--clients") clients = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--devices") devices = v;
  }

  const fs::path work = makeWorkFolder("hub_bench_");
  setServerEnd(endHub);
  const BenchDatabase bench = startDatabase("bench_hub");
  MYSQL* db = bench.conn;
  auto t0 = Clock::now();
  seed(db, devices);
  std::printf("seeded %d devices in %.1f s\n", devices, secondsSince(t0));

  // The installation tree: bin/ with the built hub and libraries, conf/.
  for (const char* sub : {"bin", "conf", "run", "log1"}) fs::create_directories(work / sub);
  for (const auto& e : fs::directory_iterator(std::string(QARV_BENCH_ROOT) + "/bin"))
    if (e.path().filename() == "hub" || e.path().extension() == ".so")
      fs::copy_file(e.path(), work / "bin" / e.path().filename());
  setServerEnvironment();
  const int port = freePort();
  std::ofstream(work / "conf/server.ini") << "[CORE]\nListenAddr=127.0.0.1\nListenPort=" << port
                                           << "\nMaxConnection=500\nDataBaseConnPoolSize=20\n"
                                           << databaseSettings(bench) << "[LOG]\nCoreModuleLevel=3\nAdminModuleLevel=3\nInventoryModuleLevel=3\n"
                                           << "ProvisionModuleLevel=3\nAlarmModuleLevel=3\nTelemetryModuleLevel=3\n";
  std::ofstream(work / "conf/systemParam.ini") << "[BASE]\nHeartTime=20\n";

  if (!qarv::win32::CreateProcessA((work / "bin/hub").string() + " 0 0 1033", (work / "bin").string(),
                                   &hub))
    die("cannot start the hub");
  if (!waitForListener(port, &hub)) die("the hub does not listen (its pool or listener did not open)");

  // Which kinds this build answers.
  std::vector<RequestKind> mix;
  for (const RequestKind& k : kKinds) {
    if (listRequest(port, k, 60000) > 0) mix.push_back(k);
    else std::printf("left out: %s (no reply from module %d in this build)\n", k.name, k.module);
  }
  if (mix.size() < std::size(kKinds)) {
    std::ifstream log(work / "log1/hub.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::printf("last lines of the hub's log:\n");
    for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
      std::printf("  %s\n", lines[i].c_str());
  }

  // The whole device list, one client alone.
  for (int run = 1; run <= 3 && std::any_of(mix.begin(), mix.end(), [](auto& k) { return k.module == 2; }); ++run) {
    t0 = Clock::now();
    const double cpu0 = processFigures(static_cast<int>(hub.dwProcessId)).cpuSeconds;
    int packets = listRequest(port, kKinds[0], 60000);
    std::printf("device list alone, run %d: %d packets, %.3f s, hub CPU %.3f s (target: 100,000 devices within 2 s)\n",
                run, packets, secondsSince(t0), processFigures(static_cast<int>(hub.dwProcessId)).cpuSeconds - cpu0);
  }

  // The mix under load.
  std::vector<int> wheel;
  for (size_t i = 0; i < mix.size(); ++i)
    for (int w = 0; w < mix[i].weight; ++w) wheel.push_back(static_cast<int>(i));
  std::mutex mutex;
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, int> failures;
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  const MachineTimes machine0 = machineTimes();
  const double hubCpu0 = processFigures(static_cast<int>(hub.dwProcessId)).cpuSeconds;
  t0 = Clock::now();
  for (int c = 0; c < clients && !wheel.empty(); ++c)
    threads.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c) * 7919u + 1);
      while (go) {
        const RequestKind& k = mix[static_cast<size_t>(wheel[rng() % wheel.size()])];
        auto r0 = Clock::now();
        int packets = listRequest(port, k, 60000);
        double took = secondsSince(r0);
        std::lock_guard lock(mutex);
        if (packets > 0) times[k.name].push_back(took);
        else ++failures[k.name];
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  go = false;
  for (auto& t : threads) t.join();
  const double elapsed = secondsSince(t0);
  const double hubCpu = processFigures(static_cast<int>(hub.dwProcessId)).cpuSeconds - hubCpu0;
  const std::string machine = idleAndSteal(machine0, machineTimes());

  size_t total = 0;
  for (auto& [name, v] : times) total += v.size();
  std::printf("\n%d clients, %.1f s: %zu requests, %.1f requests/s; hub CPU %.2f cores, %.1f ms a request; machine %s\n",
              clients, elapsed, total, static_cast<double>(total) / elapsed, hubCpu / elapsed,
              total ? 1000 * hubCpu / static_cast<double>(total) : 0.0, machine.c_str());
  for (const RequestKind& k : mix) {
    auto& v = times[k.name];
    std::printf("  %-26s %7zu done %5d failed  %8.1f/s  median %.3f s  p95 %.3f s  max %.3f s\n", k.name, v.size(),
                failures[k.name], static_cast<double>(v.size()) / elapsed, percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0));
  }

  mysql_close(db);
  cleanUp();
  return 0;
}
