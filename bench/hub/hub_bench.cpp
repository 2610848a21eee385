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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/passwordstore.h"
#include "platform/win32/process.h"
#include "platform/wirelink/asn1.h"
#include "platform/wirelink/tcp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What a run leaves behind: the hub, the MariaDB server and the work folder.
struct Leftovers {
  qarv::win32::PROCESS_INFORMATION hub;
  std::string dbScript, dbDir, work;
  void clean() {
    if (hub.hProcess) {
      kill(hub.dwProcessId, SIGTERM);
      if (qarv::win32::WaitForSingleObject(hub.hProcess, 15000) != qarv::win32::WAIT_OBJECT_0)
        std::printf("the hub did not end within 15 s of SIGTERM\n");
      qarv::win32::CloseHandle(hub.hProcess);
      hub.hProcess = nullptr;
    }
    if (!dbDir.empty()) std::system((dbScript + " test-stop " + dbDir + " >/dev/null").c_str());
    dbDir.clear();
    if (!work.empty()) fs::remove_all(work);
    work.clear();
  }
} leftovers;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "hub_bench: %s\n", what.c_str());
  leftovers.clean();
  std::exit(1);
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

// One list request on a new connection, read until the packet whose number equals the count.
// Returns the packets read, 0 on any failure.
int listRequest(int port, const RequestKind& k, int timeoutMs) {
  int sock = 0, err = 0;
  wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, &sock, &err);
  if (!c) return 0;
  unsigned char req[8] = {1, k.module, k.group, k.command, 0, 1, 0, 8};
  int packets = 0;
  if (wirelink_tcp_client_send(c, req, 8, &err) == 0) {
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

std::map<std::string, std::string> readConf(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> m;
  std::string line;
  while (std::getline(in, line)) {
    auto p = line.find('=');
    if (p != std::string::npos) m[line.substr(0, p)] = line.substr(p + 1);
  }
  return m;
}

void sql(MYSQL* db, const std::string& text) {
  if (mysql_real_query(db, text.data(), text.size()) != 0) die(std::string("SQL failed: ") + mysql_error(db));
  do {
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
  } while (mysql_next_result(db) == 0);
}

void seed(MYSQL* db, int devices) {
  std::ifstream schema(std::string(QARV_BENCH_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream ss;
  ss << schema.rdbuf();
  sql(db, ss.str());
  const int batch = 2000;
  for (int first = 1; first <= devices; first += batch) {
    std::string q =
        "INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, "
        "SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME, "
        "LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID) VALUES ";
    for (int i = first; i < first + batch && i <= devices; ++i) {
      char row[600];
      std::snprintf(row, sizeof row,
                    "%s('CPE-%06d','00259E','Example Networks','SN%010d','HG8245','10.%d.%d.%d','HW-1.0',"
                    "'V3R017C10S115','SPC100','PC-%d',60,300,1700000000,1700001000,1,"
                    "'http://10.%d.%d.%d:7547/cr','Digest','cpe','secret','bench device',-1)",
                    i == first ? "" : ",", i, i, i / 65536 % 256, i / 256 % 256, i % 256, i % 7, i / 65536 % 256,
                    i / 256 % 256, i % 256);
      q += row;
    }
    sql(db, q);
  }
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
  sql(db, "INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, LOGINTIME, POLLTIME, OPERATORID) "
          "SELECT 'bench', 'bench-session', '127.0.0.1', 4000, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() + 86400, ID "
          "FROM t_operator WHERE LOGINNAME = 'bench'");
  sql(db, "COMMIT");
}

// A port the system just gave out as free.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("no free port");
  close(fd);
  return ntohs(addr.sin_port);
}

bool waitForHub(int port) {
  for (int i = 0; i < 400; ++i) {
    int sock = 0, err = 0;
    if (wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, &sock, &err)) {
      wirelink_tcp_client_close(c);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 50, seconds = 20, devices = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--clients") clients = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--devices") devices = v;
  }

  const fs::path work = fs::temp_directory_path() / ("hub_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string dbDir = (work / "db").string();
  const std::string dbScript = std::string(QARV_BENCH_SOURCE_DIR) + "/scripts/db.sh";
  leftovers.work = work.string();
  leftovers.dbScript = dbScript;
  leftovers.dbDir = dbDir;
  if (std::system((dbScript + " test-start " + dbDir + " >/dev/null").c_str()) != 0) die("MariaDB did not start");
  auto conf = readConf(dbDir + "/test.conf");

  MYSQL* db = mysql_init(nullptr);
  if (!mysql_real_connect(db, conf["host"].c_str(), conf["user"].c_str(), conf["password"].c_str(), nullptr,
                          std::stoi(conf["port"]), nullptr, CLIENT_MULTI_STATEMENTS))
    die(std::string("cannot reach MariaDB: ") + mysql_error(db));
  sql(db, "CREATE DATABASE bench_hub CHARACTER SET utf8mb4");
  mysql_select_db(db, "bench_hub");
  auto t0 = Clock::now();
  seed(db, devices);
  std::printf("seeded %d devices in %.1f s\n", devices, secondsSince(t0));

  // The installation tree: bin/ with the built hub and libraries, conf/.
  for (const char* sub : {"bin", "conf", "run", "log1"}) fs::create_directories(work / sub);
  for (const auto& e : fs::directory_iterator(std::string(QARV_BENCH_ROOT) + "/bin"))
    if (e.path().filename() == "hub" || e.path().extension() == ".so")
      fs::copy_file(e.path(), work / "bin" / e.path().filename());
  if (!std::getenv("QARV_KEY_FILE")) setenv("QARV_KEY_FILE", (work / "machine.key").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (std::string(QARV_BENCH_ROOT) + "/language").c_str(), 1);
  char stored[PASSWORD_STORED_SIZE] = {};
  if (password_to_stored(conf["password"].c_str(), stored, sizeof stored) < 0) die("cannot store the password");
  const int port = freePort();
  std::ofstream(work / "conf/server.ini") << "[CORE]\nListenAddr=127.0.0.1\nListenPort=" << port
                                           << "\nMaxConnection=500\nDataBaseConnPoolSize=20\nDataBaseName=bench_hub\n"
                                           << "DataBaseHost=" << conf["host"] << "\nDataBasePort=" << conf["port"]
                                           << "\nDataBaseUser=" << conf["user"] << "\nDataBasePWD=" << stored
                                           << "\n[LOG]\nCoreModuleLevel=3\nAdminModuleLevel=3\nInventoryModuleLevel=3\n"
                                           << "ProvisionModuleLevel=3\nAlarmModuleLevel=3\nTelemetryModuleLevel=3\n";
  std::ofstream(work / "conf/systemParam.ini") << "[BASE]\nHeartTime=20\n";

  if (!qarv::win32::CreateProcessA((work / "bin/hub").string() + " 0 0 1033", (work / "bin").string(),
                                   &leftovers.hub))
    die("cannot start the hub");
  if (!waitForHub(port)) die("the hub does not listen (its pool or listener did not open)");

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
    int packets = listRequest(port, kKinds[0], 60000);
    std::printf("device list alone, run %d: %d packets, %.3f s (target: 100,000 devices within 2 s)\n", run, packets,
                secondsSince(t0));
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

  size_t total = 0;
  for (auto& [name, v] : times) total += v.size();
  std::printf("\n%d clients, %.1f s: %zu requests, %.1f requests/s\n", clients, elapsed, total,
              static_cast<double>(total) / elapsed);
  for (const RequestKind& k : mix) {
    auto& v = times[k.name];
    std::printf("  %-26s %7zu done %5d failed  %8.1f/s  median %.3f s  p95 %.3f s  max %.3f s\n", k.name, v.size(),
                failures[k.name], static_cast<double>(v.size()) / elapsed, percentile(v, 0.5), percentile(v, 0.95),
                percentile(v, 1.0));
  }

  mysql_close(db);
  leftovers.clean();
  return 0;
}
