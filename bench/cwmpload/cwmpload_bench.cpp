// CWMP load benchmark of the real cpegate program with a private MariaDB.
//   cwmpload_bench [--devices D] [--seconds S] [--concurrency C[,C2...]] [--threads T] [--pool P]
//                  [--rate R] [--skip-ceiling]
// 1. starts a throw-away MariaDB (scripts/db.sh test-start), loads db/schema.sql into a fresh
//    database and registers D devices (default 10,000);
// 2. runs the built cpegate from a temporary installation tree against it;
// 3. the ceiling: the same HTTP layer answering fixed envelopes without a database, in this process;
// 4. a warm-up in which every device informs once, then for each concurrency (default 500 and
//    1000) C CPEs run "2 PERIODIC" sessions for S seconds (default 10): Inform, InformResponse,
//    empty POST, the periodic-inform-interval set and its answer, 204; one new connection per session:
//    first as fast as they can (saturated), then with R sessions started per second in all (default
//    5,000; 0 leaves this out), where the latency is that of a CPE under that load.
// Reports sessions per second, p50/p99 session latency, cpegate's CPU and resident memory (from
// /proc) and the database statements per session (MariaDB's Com_* counters).
#include <mysql.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "bench/cwmpload/session_load.h"
#include "platform/http/httpd.h"
#include "platform/soapcodec/soapcodec.h"
#include "platform/win32/process.h"
#include "tests/cpe/testcpe.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace qarv::bench;

qarv::win32::PROCESS_INFORMATION gate;

void endGate() {
  if (gate.hProcess) {
    qarv::win32::TerminateProcess(gate.hProcess, 0);
    qarv::win32::CloseHandle(gate.hProcess);
    gate.hProcess = nullptr;
  }
}

const char* kOui = "00AABB";
std::string serialOf(int i) {
  char s[32];
  std::snprintf(s, sizeof s, "LOAD%06d", i);
  return s;
}

// Devices as the test CPE's data model describes them, so that their periodic informs change nothing.
void seed(MYSQL* db, int devices) {
  loadSchema(db);
  const int batch = 2000;
  for (int first = 0; first < devices; first += batch) {
    std::string q =
        "INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, "
        "SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME, "
        "LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID) VALUES ";
    for (int i = first; i < first + batch && i < devices; ++i) {
      std::string serial = serialOf(i);
      char row[400];
      std::snprintf(row, sizeof row,
                    "%s('%s-%s','%s','TestVendor','%s','TestRouter','192.0.2.10','HW1.0','V1.0.0','1.0','',60,86400,"
                    "1700000000,1700000000,1,'','Digest','','','',-1)",
                    i == first ? "" : ",", kOui, serial.c_str(), kOui, serial.c_str());
      q += row;
    }
    sql(db, q);
  }
  sql(db, "COMMIT");
}

bool portOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// ---- cpegate's CPU and memory from /proc ----
struct ProcSample {
  double cpuSeconds = 0;
  long rssKb = 0;
};
ProcSample sampleProc(int pid) {
  ProcSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = all.rfind(')');
  if (paren != std::string::npos) {
    std::istringstream rest(all.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
  return s;
}

// ---- MariaDB's statement counters ----
std::map<std::string, long long> counters(MYSQL* db) {
  std::map<std::string, long long> m;
  const char* q =
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_select','Com_update','Com_insert','Com_delete',"
      "'Com_commit','Com_rollback','Com_stmt_execute','Com_stmt_prepare','Questions')";
  if (mysql_query(db, q) != 0) return m;
  MYSQL_RES* r = mysql_store_result(db);
  while (MYSQL_ROW row = mysql_fetch_row(r)) m[row[0]] = std::atoll(row[1]);
  mysql_free_result(r);
  return m;
}

// ---- the ceiling: fixed envelopes from the same HTTP layer ----
std::string gInformResponse, gSetRequest;

void ceilingHandler(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string body;
  char chunk[16384];
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, chunk, sizeof chunk);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  const std::string* reply = body.empty() ? &gSetRequest : body.find(":Inform>") != std::string::npos ||
                                                                   body.find(":Inform ") != std::string::npos
                                                               ? &gInformResponse
                                                               : nullptr;
  if (!reply) {
    httpd_set_header(conn, "Content-Type", "text/xml");
    httpd_set_header(conn, "Content-Length", "0");
    http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
    if (herror_t e = httpd_send_header(conn, 204, "No Content")) herror_release(e);
    return;
  }
  httpd_set_header(conn, "Content-Type", "text/xml");
  httpd_set_header(conn, "Content-Length", std::to_string(reply->size()).c_str());
  char head[1024];
  size_t length = sizeof head;
  if (herror_t e = httpd_make_header(conn, 200, "OK", head, &length)) return herror_release(e);
  std::string whole(head, length);
  whole += *reply;
  if (herror_t e = http_output_stream_write(httpd_get_output_stream(conn), whole.data(), whole.size()))
    herror_release(e);
}

int startCeiling(int maxConnections) {
  inform_response_struct* ir = inform_response_struct_new(1);
  gInformResponse = qarv::testcpe::TestCpe::envelope("InformResponse", ir, "device_did_not_send_id");
  inform_response_struct_free(ir);
  set_parameter_values_struct* sp = set_parameter_values_struct_new("Set PeriodicInformInterval", 1);
  sp->ParameterList[0].Name = cwmp_text_of("InternetGatewayDevice.ManagementServer.PeriodicInformInterval");
  sp->ParameterList[0].Type = CWMP_TYPE_UNSIGNED_INT;
  sp->ParameterList[0].IntValue = 60;
  sp->ParameterList[0].Value = cwmp_text_of("60");
  gSetRequest = qarv::testcpe::TestCpe::envelope("SetParameterValues", sp, "ceiling.1");
  set_parameter_values_struct_free(sp);
  int port = freePort();
  httpd_set_bind_addr("127.0.0.1");
  httpd_set_port(static_cast<uint16_t>(port));
  httpd_set_max_connections(maxConnections);
  httpd_set_timeout(20);
  herror_t e = httpd_init();
  if (!e) e = httpd_register("/acs", ceilingHandler);
  if (!e) e = httpd_run();
  if (e) die(std::string("ceiling server: ") + herror_message(e));
  return port;
}

struct Phase {
  std::string name;
  cwmpload::LoadResult load;
  double cpu = 0;  // cores of the server process
  long rssMaxKb = 0;
  std::map<std::string, long long> statements;  // per-phase deltas
};

Phase runPhase(const std::string& name, const cwmpload::LoadPlan& plan, int pid, MYSQL* db) {
  Phase ph;
  ph.name = name;
  std::atomic<bool> sampling{true};
  std::atomic<long> rssMax{0};
  ProcSample before = sampleProc(pid);
  auto before_db = db ? counters(db) : std::map<std::string, long long>{};
  std::thread sampler([&] {
    while (sampling) {
      long rss = sampleProc(pid).rssKb;
      if (rss > rssMax) rssMax = rss;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto t0 = Clock::now();
  ph.load = cwmpload::runLoad(plan);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  sampling = false;
  sampler.join();
  ProcSample after = sampleProc(pid);
  ph.cpu = wall > 0 ? (after.cpuSeconds - before.cpuSeconds) / wall : 0;
  ph.rssMaxKb = std::max(rssMax.load(), after.rssKb);
  if (db) {
    auto after_db = counters(db);
    for (auto& [k, v] : after_db) ph.statements[k] = v - before_db[k];
  }
  return ph;
}

void report(Phase& ph, int concurrency) {
  auto& l = ph.load;
  double rate = l.elapsed > 0 ? static_cast<double>(l.sessions) / l.elapsed : 0;
  std::printf("%-22s %5d CPEs  %7ld sessions %5ld failed  %8.0f sessions/s  p50 %6.2f ms  p99 %6.2f ms  "
              "CPU %5.2f cores  RSS max %5ld MB  RPCs/session %.2f\n",
              ph.name.c_str(), concurrency, l.sessions, l.failures, rate,
              1000 * cwmpload::percentile(l.latencies, 0.5), 1000 * cwmpload::percentile(l.latencies, 0.99), ph.cpu,
              ph.rssMaxKb / 1024, l.sessions ? static_cast<double>(l.rpcs) / static_cast<double>(l.sessions) : 0);
  if (!l.firstFailure.empty()) std::printf("    first failure: %s\n", l.firstFailure.c_str());
  if (!ph.statements.empty() && l.sessions > 0) {
    std::printf("    per session:");
    for (auto& [k, v] : ph.statements)
      std::printf(" %s %.2f", k.c_str(), static_cast<double>(v) / static_cast<double>(l.sessions + l.failures));
    std::printf("\n");
  }
  std::fflush(stdout);
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> v;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');)
    if (int n = std::atoi(item.c_str()); n > 0) v.push_back(n);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("cwmpload_bench");
  int devices = 10000, threads = 8, pool = 20;
  double seconds = 10, rate = 5000;
  bool ceiling = true;
  std::vector<int> concurrency = {500, 1000};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--skip-ceiling") { ceiling = false; continue; }
    ++i;
    if (a == "--devices") devices = std::max(1, std::atoi(v.c_str()));
    else if (a == "--seconds") seconds = std::min(120.0, std::max(1.0, std::atof(v.c_str())));
    else if (a == "--concurrency") concurrency = parseList(v);
    else if (a == "--threads") threads = std::max(1, std::atoi(v.c_str()));
    else if (a == "--pool") pool = std::max(1, std::atoi(v.c_str()));
    else if (a == "--rate") rate = std::max(0.0, std::atof(v.c_str()));
    else die("unknown option " + a);
  }
  for (int& c : concurrency) c = std::min(c, 2000);
  signal(SIGPIPE, SIG_IGN);
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  const fs::path work = makeWorkFolder("cwmpload_");
  setServerEnd(endGate);
  const BenchDatabase bench = startDatabase("bench_cwmp");
  MYSQL* db = bench.conn;
  auto t0 = Clock::now();
  seed(db, devices);
  std::printf("seeded %d devices in %.1f s\n", devices, std::chrono::duration<double>(Clock::now() - t0).count());

  // The installation tree: bin/ with cpegate and its libraries, conf/.
  for (const char* sub : {"bin", "conf", "run", "log", "httproot/download", "httproot/upload"})
    fs::create_directories(work / sub);
  for (const auto& e : fs::directory_iterator(std::string(QARV_BENCH_ROOT) + "/bin"))
    if (e.path().extension() == ".so") fs::create_symlink(e.path(), work / "bin" / e.path().filename());
  fs::copy_file(std::string(QARV_BENCH_ROOT) + "/bin/cpegate", work / "bin/cpegate");
  setServerEnvironment();
  setenv("QARV_RUN_DIR", (work / "run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int port = freePort();
  std::ofstream(work / "conf/server.ini")
      << "[LOG]\nLogDirName=log\nCWMPDModuleLevel=3\n[CWMPD]\nListenAF=TCPIPv4\nListenAddr=127.0.0.1\nListenPort="
      << port << "\nMaxConnection=2500\nDefaultTimeout=20\nRegisterDir=/acs\nConnRequestAuthMode=None\n"
      << "DataBaseConnPoolSize=" << pool << "\n" << databaseSettings(bench);
  std::ofstream(work / "conf/systemParam.ini") << "[POLL]\nStatusPollTime=1440\n[NOTIFY]\nCycleNotifyTime=60\n";
  if (!qarv::win32::CreateProcessA((work / "bin/cpegate").string() + " 0 0 1033", (work / "bin").string(),
                                   &gate))
    die("cannot start cpegate");
  const int pid = gate.dwProcessId;
  for (int i = 0; i < 400 && !portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!portOpen(port)) die("cpegate does not listen");

  // One Inform per device, built by the test CPE.
  std::vector<std::string> informs;
  {
    qarv::testcpe::TestCpe cpe(qarv::testcpe::CpeConfig{});
    for (int i = 0; i < devices; ++i) {
      cpe.config().identity.oui = kOui;
      cpe.config().identity.serialNumber = serialOf(i);
      informs.push_back(cpe.informEnvelope({"2 PERIODIC"}, "inform-" + std::to_string(i)));
    }
  }
  std::printf("cpegate pid %d on port %d, pool %d, %u cores, load threads %d, %.0f s per phase\n", pid, port, pool,
              std::thread::hardware_concurrency(), threads, seconds);

  cwmpload::LoadPlan plan;
  plan.informs = &informs;
  plan.threads = threads;
  plan.seconds = seconds;
  if (ceiling) {
    plan.port = startCeiling(2500);
    for (int c : concurrency) {
      plan.concurrency = c;
      Phase ph = runPhase("ceiling (http layer)", plan, getpid(), nullptr);
      report(ph, c);
    }
    httpd_stop();
    httpd_destroy();
  }

  plan.port = port;
  plan.concurrency = 500;
  plan.maxSessions = devices;
  plan.seconds = 120;
  Phase warm = runPhase("warm-up (each device)", plan, pid, db);
  report(warm, 500);
  plan.maxSessions = 0;
  plan.seconds = seconds;
  for (int c : concurrency) {
    plan.concurrency = c;
    Phase ph = runPhase("cpegate (saturated)", plan, pid, db);
    report(ph, c);
  }
  if (rate > 0) {
    plan.rate = rate;
    for (int c : concurrency) {
      plan.concurrency = c;
      char name[64];
      std::snprintf(name, sizeof name, "cpegate (%.0f/s offered)", rate);
      Phase ph = runPhase(name, plan, pid, db);
      report(ph, c);
    }
  }
  unsigned code = 0;
  if (!qarv::win32::GetExitCodeProcess(gate.hProcess, &code) || code != qarv::win32::STILL_ACTIVE)
    std::printf("cpegate ended during the run (exit %u)\n", code);
  mysql_close(db);
  cleanUp();
  return 0;
}
