// CWMP load benchmark of the real cpegate program with a private MariaDB.
//   cwmpload_bench [--devices D] [--seconds S] [--cpes C] [--threads T] [--pool P] [--rate R]
//                  [--modes ceiling,saturated,open,latency,hostile,boot[,deploy]] [--boot N] [--open N]
//                  [--boot-sources N (loopback addresses the boot storm comes from; default 16)]
//                  [--deploy N] [--deploy-queue sets|rows] [--handler-threads N (0: cpegate's default, the pool size)]
//                  [--old-limits 1 (the hostile mode at the limits shipped before)]
//                  [--crowd-seconds S (default 20)] [--gate-root DIR (the installation tree whose cpegate runs)]
//                  [--crowd-kind proven|named|nat|new (the correct CPE beside the crowds)]
//                  [--where N (gdb dumps of cpegate's handler threads after each saturated phase; default 5, 0 none)]
// Three processes besides MariaDB: cpegate, the load client (this program with --role client) and,
// for the ceiling, the bare http layer answering fixed envelopes (this program with --role ceiling).
// 1. starts a throw-away MariaDB (scripts/db.sh test-start), loads db/schema.sql into a fresh
//    database and registers D devices (default 10,000); runs the built cpegate from a temporary
//    installation tree against it;
// 2. ceiling: C CPEs (default 1,000) as fast as they can against the bare http layer;
// 3. a warm-up in which every device informs once;
// then the modes:
//   saturated  C CPEs as fast as they can: "2 PERIODIC" sessions (Inform, empty POST, the
//              periodic-inform-interval set and its answer, 204), a new connection per session;
//              then the same with a CPE authentication user, every session proving its pair by HTTP
//              Digest (its Inform challenged once, the later requests reusing the nonce), and once more
//              with CPEs that keep their nonce from one session to the next (challenged only when stale);
//   open       N open CPE connections (default 10,000): N - C CPEs parked in the middle of a session
//              (InformResponse received, connection held) while C CPEs run sessions; cpegate's
//              resident memory and threads;
//   latency    C CPEs with R sessions started per second in all (default 5,000): the latency a CPE sees;
//   hostile    C CPEs at R/2 per second beside 200 slow senders (heads and bodies from four addresses,
//              reopened when cut) and 10 envelope bombs, cpegate restarted with the limits of the
//              shipped conf/server.ini;
//   boot       a boot storm: N new CPEs (default 100,000; "0 BOOTSTRAP", "1 BOOT") with a CPE
//              authentication user, each CPE proving its pair by HTTP Digest; registrations per second,
//              and every device in t_device once.
//   deploy     (asked for by name) the queued-work marker's locks: C CPEs at R per second, first alone,
//              then while a deploy task of N devices (default 10,000) is queued by the provisioning
//              module's code (many rows a statement, one commit; `--deploy-queue rows`: a row and a
//              commit per device, as it used to) and then run again (every row back to
//              pending in one statement, as Execute does), then with the task's work pending and
//              nothing queued; the three twice, interleaved. Besides p50/p99: how long the queueing
//              took, the longest row, the lock waits and deadlocks InnoDB counted, and errors of the
//              queueing or in cpegate's log.
//   crowds     (asked for by name) cpegate at the shipped limits with a CPE authentication user; a correct
//              CPE running a proven session every 100 ms from 127.0.9.1, alone and then beside each attack
//              from 127.0.0.2 on: wrong Digest answers as fast as 200 connections from 200 addresses get
//              them answered; Informs without credentials on 64 kept-alive connections (200,000 at most);
//              30 addresses holding 15,000 connections whose Inform got its 401 and that then send one
//              every 20 s; 11,000 connections (30 addresses) that send an Inform's head and no body; slow
//              bodies (300 KB at once, then 2 KB a second) from 20 addresses and 40 from one, without and
//              with a Digest answer that proves nothing, and 3,000 of them with one from 30 addresses. The
//              crowds are opened again at once when cut. Per attack: the correct CPE's share of good
//              sessions and its p50/p99, cpegate's RSS before, at most and after, the operation log's rows.
// Every line carries the same run's ceiling and the machine's idle and steal time during the phase.
#include <mysql.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "bench/cwmpload/session_load.h"
#include "platform/datavault/datavault.h"
#include "platform/http/httpd.h"
#include "server/modules/provision/task_device_rows.h"
#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/win32/process.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace qarv::bench;
extern "C" char** environ;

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

// The ceiling process: the http layer alone on the port until it is terminated.
int runCeiling(int port, int maxConnections) {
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
  set_log_level("HTTPD", 3);  // a client leaving at the end of the phase is no news here
  httpd_set_bind_addr("127.0.0.1");
  httpd_set_port(static_cast<uint16_t>(port));
  httpd_set_max_connections(maxConnections);
  httpd_set_timeout(20);
  herror_t e = httpd_init();
  if (!e) e = httpd_register("/acs", ceilingHandler);
  if (!e) e = httpd_run();
  if (e) {
    std::fprintf(stderr, "ceiling server: %s\n", herror_message(e));
    return 1;
  }
  while (true) pause();
}

// ---- the load client process ----
std::map<std::string, std::string> options(int argc, char** argv, int first) {
  std::map<std::string, std::string> o;
  for (int i = first; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  return o;
}

// The attacks of the crowds mode, from loopback addresses 127.0.0.2 on, started before the correct CPE's
// sessions and ended after them:
//   guess       --attack-connections kept-alive connections from --attack-addresses addresses, each Inform
//               answering its challenge with a wrong password; --attack-right-at N: the Nth guess of all
//               brings the right one (counted as found when it is answered 200); --attack-rotate 1: a
//               connection opened again (after a 503) comes from the next address
//   challenged  Informs without credentials on kept-alive connections, --attack-total of them at most;
//               --attack-body params: each with 8,000 parameters more, value: with a 1 MB ISO-8859-1 value
//   idle        connections whose Inform got its 401 and that then stay idle, an Inform every 20 s
//   heads       connections that send an Inform's head and no body
//   register    Informs of new devices proving the correct CPE's pair (the fleet's shared one), each on a
//               connection of its own
//   slow        connections that send a head of 900,000 bytes with 300 KB of its body and then 2 KB a
//               second; --attack-body digest: with a Digest answer that proves nothing
// The held crowds (idle, heads) are opened again at once when cpegate closes one; the sessions start
// once every connection of the crowd was opened (at most 60 s).
// Slow bodies as an attacker keeps them up until stop(): `count` connections from the sources in turn,
// each a head declaring 900,000 bytes (with `authorization` when given) and 300 KB of the body at once,
// then 2 KB a second; one that cpegate closes is opened again at once. One thread for all of them.
class SlowBodies {
 public:
  SlowBodies(int port, std::vector<std::string> sources, int count, std::string authorization)
      : thread_([this, port, sources, count, authorization] { run(port, sources, count, authorization); }) {}
  ~SlowBodies() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int opened() const { return opened_.load(); }
  int cut() const { return cut_.load(); }
  int open() const { return open_.load(); }

 private:
  void run(int port, const std::vector<std::string>& sources, int count, const std::string& authorization) {
    std::string opening = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: 900000\r\n";
    if (!authorization.empty()) opening += "Authorization: " + authorization + "\r\n";
    opening += "\r\n<soap:Envelope>" + std::string(300000, ' ');
    const std::string trickle(2048, ' ');
    std::vector<int> fds(count, -1);
    while (!stop_) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (int i = 0; i < count && !stop_; ++i) {
        if (fds[i] >= 0 && send(fds[i], trickle.data(), trickle.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN) {
          close(fds[i]);
          fds[i] = -1;
          ++cut_;
          --open_;
        }
        if (fds[i] >= 0) continue;
        const int fd = qarv::test::connectFrom(port, sources[i % sources.size()]);
        if (fd < 0) continue;
        ++opened_;
        if (!qarv::test::sendAll(fd, opening)) {
          close(fd);
          ++cut_;
          continue;
        }
        fds[i] = fd;
        ++open_;
      }
      std::this_thread::sleep_until(next);
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, cut_{0}, open_{0};
  std::thread thread_;
};

struct Crowd {
  std::string kind;
  std::unique_ptr<qarv::test::HeldCrowd> held;
  std::unique_ptr<SlowBodies> slow;
  std::thread flooding;
  cwmpload::FloodResult flood;
  std::string finish() {
    char text[400] = "";
    if (held) {
      const int openAtEnd = held->open();
      held->stop();
      std::snprintf(text, sizeof text, "crowd_opened=%d crowd_cut=%d crowd_open=%d", held->opened(), held->cut(),
                    openAtEnd);
    } else if (slow) {
      const int openAtEnd = slow->open();
      slow->stop();
      std::snprintf(text, sizeof text, "crowd_opened=%d crowd_cut=%d crowd_open=%d", slow->opened(), slow->cut(),
                    openAtEnd);
    } else if (flooding.joinable()) {
      flooding.join();
      std::snprintf(text, sizeof text,
                    "flood_answers=%ld flood_challenged=%ld flood_refused=%ld flood_other=%ld flood_found=%ld "
                    "flood_reconnects=%ld flood_seconds=%.1f",
                    flood.answers, flood.challenged, flood.refused, flood.other, flood.found, flood.reconnects,
                    flood.elapsed);
    }
    return text;
  }
};

void startCrowd(Crowd& c, std::map<std::string, std::string>& o, int port, std::string inform) {
  if (!o.count("--attack")) return;
  if (o["--attack-body"] == "params") inform = qarv::test::heavyInform(inform, 8000, 1);
  if (o["--attack-body"] == "value") inform = qarv::test::heavyInform(inform, 1, 1000000);
  c.kind = o["--attack"];
  const int addresses = std::max(1, std::atoi(o["--attack-addresses"].c_str()));
  const int connections = std::max(1, std::atoi(o["--attack-connections"].c_str()));
  const double seconds = o.count("--seconds") ? std::atof(o["--seconds"].c_str()) : 10;
  std::vector<std::string> sources;
  for (int a = 0; a < addresses; ++a) {
    const uint32_t host = 0x7f000002u + static_cast<uint32_t>(a);
    sources.push_back(std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 255) + "." +
                      std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255));
  }
  const std::string request = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml; charset=utf-8\r\n"
                              "SOAPAction: \"\"\r\nContent-Length: " +
                              std::to_string(inform.size()) + "\r\n\r\n";
  if (c.kind == "slow") {
    // --attack-body digest: with a Digest answer that proves nothing, so that the bodies are read.
    const std::string authorization =
        o["--attack-body"] == "digest"
            ? "Digest username=\"benchcpe\", realm=\"QORV\", nonce=\"00\", uri=\"/acs\", response=\"00\""
            : "";
    c.slow = std::make_unique<SlowBodies>(port, sources, connections, authorization);
    for (int i = 0; i < 600 && c.slow->opened() < connections; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else if (c.kind == "idle" || c.kind == "heads") {
    const std::string packet = c.kind == "idle" ? request + inform : request;
    c.held = std::make_unique<qarv::test::HeldCrowd>(port, sources, connections,
                                                     [packet](int) { return packet; }, c.kind == "idle" ? 20000 : 3600000);
    for (int i = 0; i < 600 && c.held->opened() < connections; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else {
    const std::string user = c.kind == "guess" || c.kind == "register" ? "benchcpe" : "";
    const long total = o.count("--attack-total") ? std::atol(o["--attack-total"].c_str()) : 0;
    const long rightAt = o.count("--attack-right-at") ? std::atol(o["--attack-right-at"].c_str()) - 1 : -1;
    const std::string right = o["--acs-password"];
    const bool rotate = o["--attack-rotate"] == "1";
    // The flood runs a second before the sessions and as long as they do.
    std::function<std::string(long)> fresh;
    if (c.kind == "register")
      fresh = [](long n) {
        thread_local qarv::testcpe::TestCpe cpe{qarv::testcpe::CpeConfig{}};
        cpe.config().identity.oui = kOui;
        cpe.config().identity.serialNumber = "FLOOD" + std::to_string(n);
        cpe.config().identity.productClass = "FloodBox" + std::to_string(n % 1000);
        return cpe.informEnvelope({"0 BOOTSTRAP", "1 BOOT"}, "flood-" + std::to_string(n));
      };
    c.flooding = std::thread([&c, port, sources, connections, inform, user, total, seconds, rightAt, right, rotate, fresh] {
      c.flood = cwmpload::floodInforms(port, "/acs", sources, connections, inform, user, total, seconds + 1, rightAt,
                                       right, rotate, fresh);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

int runClient(std::map<std::string, std::string> o) {
  auto num = [&](const char* k, double d) { return o.count(k) ? std::atof(o[k].c_str()) : d; };
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);
  signal(SIGPIPE, SIG_IGN);
  const std::string prefix = o.count("--prefix") ? o["--prefix"] : "LOAD";
  std::vector<std::string> events;
  {
    std::stringstream ss(o.count("--events") ? o["--events"] : "2 PERIODIC");
    for (std::string e; std::getline(ss, e, ',');) events.push_back(e);
  }
  const long devices = static_cast<long>(num("--devices", 10000));
  const long parked = static_cast<long>(num("--parked", 0));
  const int port = static_cast<int>(num("--port", 0));
  auto informOf = [prefix, events](long device) {
    thread_local qarv::testcpe::TestCpe cpe{qarv::testcpe::CpeConfig{}};
    cpe.config().identity.oui = kOui;
    char serial[32];
    std::snprintf(serial, sizeof serial, "%s%06ld", prefix.c_str(), device);
    cpe.config().identity.serialNumber = serial;
    return cpe.informEnvelope(events, "inform-" + std::to_string(device));
  };
  std::vector<int> held;
  int parkedOk = 0;
  if (parked > 0) {
    std::vector<std::string> informs;
    for (long d = 0; d < parked; ++d) informs.push_back(informOf(d));
    held = cwmpload::parkSessions(port, "/acs", informs, &parkedOk);
    std::printf("PARKED %zu %d\n", held.size(), parkedOk);
    std::fflush(stdout);
  }
  cwmpload::LoadPlan plan;
  plan.port = port;
  plan.concurrency = static_cast<int>(num("--concurrency", 1000));
  plan.threads = static_cast<int>(num("--threads", 8));
  plan.seconds = num("--seconds", 10);
  plan.rate = num("--rate", 0);
  plan.maxSessions = static_cast<long>(num("--max-sessions", 0));
  plan.sessionTimeoutMs = static_cast<int>(num("--session-timeout-ms", 15000));
  if (o.count("--acs-user")) plan.acsUser = o["--acs-user"];
  if (o.count("--acs-password")) plan.acsPassword = o["--acs-password"];
  plan.keepNonce = num("--keep-nonce", 0) != 0;
  plan.sources = static_cast<int>(num("--sources", plan.sources));
  if (o.count("--source-base")) {
    in_addr base{};
    if (inet_pton(AF_INET, o["--source-base"].c_str(), &base) == 1) plan.sourceBase = ntohl(base.s_addr);
  }
  const long span = std::max(1L, devices - parked);
  plan.inform = [&, span](long n) { return informOf(parked + n % span); };
  cwmpload::HostileResult hostile;
  std::thread attack;
  if (num("--slow", 0) > 0 || num("--bombs", 0) > 0)
    attack = std::thread([&] {
      hostile = cwmpload::runHostile(port, "/acs", static_cast<int>(num("--slow", 0)), static_cast<int>(num("--bombs", 0)),
                                     plan.seconds);
    });
  Crowd crowd;
  // --attack-named 1: the guesses name the correct CPEs' own device keys, as read off their labels.
  startCrowd(crowd, o, port, informOf(o["--attack-named"] == "1" ? 0 : devices + 1));
  cwmpload::LoadResult l = cwmpload::runLoad(plan);
  if (attack.joinable()) attack.join();
  for (int fd : held) close(fd);
  const std::string crowdFields = crowd.finish();
  std::printf("RESULT sessions=%ld failures=%ld refused=%ld reconnects=%ld rpcs=%ld elapsed=%.4f p50=%.6f p99=%.6f "
              "parked=%zu parked_ok=%d slow=%d slow_cut=%d bombs=%d bombs_answered=%d bomb_worst=%.3f %s first_failure=%s\n",
              l.sessions, l.failures, l.refused, l.reconnects, l.rpcs, l.elapsed, percentile(l.latencies, 0.5),
              percentile(l.latencies, 0.99), held.size(), parkedOk, hostile.slowOpened, hostile.slowCutOff,
              hostile.bombs, hostile.bombsAnswered, hostile.bombWorstSeconds, crowdFields.c_str(), l.firstFailure.c_str());
  return 0;
}

struct Phase {
  std::string name;
  int cpes = 0;
  std::map<std::string, std::string> result;  // the client's RESULT fields
  long parked = 0, parkedOk = 0;
  double cpu = 0;  // cores of the server process
  // CPU seconds in the phase: the server process, MariaDB (-1 when not sampled) and the load client
  double serverSeconds = 0, databaseSeconds = -1, clientSeconds = 0;
  long rssMaxKb = 0, threadsMax = 0;
  std::string machine;  // idle and steal
  std::map<std::string, long long> statements;  // per-phase deltas
  double num(const char* k) const { return result.count(k) ? std::atof(result.at(k).c_str()) : 0; }
  double rate() const { return num("elapsed") > 0 ? num("sessions") / num("elapsed") : 0; }
};

long threadsOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

// MariaDB's process, from the pid file it names; 0 when it cannot be read.
int databasePid(MYSQL* db) {
  if (!db || mysql_query(db, "SELECT @@pid_file") != 0) return 0;
  MYSQL_RES* r = mysql_store_result(db);
  MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
  const std::string path = row && row[0] ? row[0] : "";
  if (r) mysql_free_result(r);
  int pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

// CPU seconds of this process's waited-for children (the load client once pclose has reaped it).
double childrenSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the load client with the arguments against the server process pid, sampling the server.
Phase runPhase(const std::string& name, int cpes, const std::string& args, int pid, MYSQL* db) {
  Phase ph;
  ph.name = name;
  ph.cpes = cpes;
  std::atomic<bool> sampling{true};
  std::atomic<long> rssMax{0}, threadsMax{0};
  ProcSample before = sampleProc(pid);
  const int dbPid = databasePid(db);
  const ProcSample dbBefore = dbPid ? sampleProc(dbPid) : ProcSample{};
  const double childrenBefore = childrenSeconds();
  auto before_db = db ? counters(db) : std::map<std::string, long long>{};
  const MachineTimes m0 = machineTimes();
  std::thread sampler([&] {
    while (sampling) {
      long rss = sampleProc(pid).rssKb, threads = threadsOf(pid);
      if (rss > rssMax) rssMax = rss;
      if (threads > threadsMax) threadsMax = threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto t0 = Clock::now();
  std::string command = selfExe() + " --role client --concurrency " + std::to_string(cpes) + " " + args;
  FILE* client = popen(command.c_str(), "r");
  if (!client) die("cannot start the load client");
  char line[4096];
  while (std::fgets(line, sizeof line, client)) {
    std::string text = line;
    if (text.rfind("PARKED ", 0) == 0) {
      std::sscanf(text.c_str(), "PARKED %ld %ld", &ph.parked, &ph.parkedOk);
      std::printf("    %ld connections parked in the middle of a session (%ld InformResponses)\n", ph.parked,
                  ph.parkedOk);
      std::fflush(stdout);
    } else if (text.rfind("RESULT ", 0) == 0) {
      std::stringstream ss(text.substr(7));
      for (std::string field; ss >> field;) {
        size_t eq = field.find('=');
        if (eq != std::string::npos) ph.result[field.substr(0, eq)] = field.substr(eq + 1);
      }
      size_t ff = text.find("first_failure=");
      ph.result["first_failure"] = text.substr(ff + 14, text.size() - ff - 15);
    }
  }
  pclose(client);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  sampling = false;
  sampler.join();
  ph.machine = idleAndSteal(m0, machineTimes());
  ProcSample after = sampleProc(pid);
  ph.cpu = wall > 0 ? (after.cpuSeconds - before.cpuSeconds) / wall : 0;
  ph.serverSeconds = after.cpuSeconds - before.cpuSeconds;
  if (dbPid) ph.databaseSeconds = sampleProc(dbPid).cpuSeconds - dbBefore.cpuSeconds;
  ph.clientSeconds = childrenSeconds() - childrenBefore;
  ph.rssMaxKb = std::max(rssMax.load(), after.rssKb);
  ph.threadsMax = threadsMax;
  if (db) {
    auto after_db = counters(db);
    for (auto& [k, v] : after_db) ph.statements[k] = v - before_db[k];
  }
  return ph;
}

Phase gCeiling;

// InnoDB's lock counters (SHOW GLOBAL STATUS): waits and deadlocks since the server started.
std::map<std::string, long long> lockCounters(MYSQL* db) {
  std::map<std::string, long long> m;
  if (mysql_query(db, "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_row_lock_waits','Innodb_row_lock_time',"
                      "'Innodb_row_lock_time_max','Innodb_deadlocks')") != 0)
    return m;
  MYSQL_RES* r = mysql_store_result(db);
  while (MYSQL_ROW row = mysql_fetch_row(r)) m[row[0]] = std::atoll(row[1]);
  mysql_free_result(r);
  return m;
}

// What queueing the deploy task took, from a connection of its own.
struct Queueing {
  double insertSeconds = 0, longestRowMs = 0, restartMs = 0;
  long rows = 0, errors = 0;
  std::string firstError;
};

// Queues a deploy task of the first `devices` devices: by the provisioning module's own code
// (provision::addPendingDeviceRows: many rows a statement, one commit), or with `rowByRow` as it used to
// (one INSERT and COMMIT per device). Then, once every row is finished, puts them all back to pending in
// one statement as Execute does (the triggers move all their devices' markers in that transaction).
// The task is hung up (STATUS 3): the sessions see the work pending (the marker moves, the look runs)
// but are not sent the configuration, so that what changes their latency is the locks and the look.
Queueing queueDeployTask(const BenchDatabase& bench, int devices, int taskNumber, bool rowByRow) {
  Queueing q;
  MYSQL* db = mysql_init(nullptr);
  if (!mysql_real_connect(db, bench.conf.at("host").c_str(), bench.conf.at("user").c_str(),
                          bench.conf.at("password").c_str(), bench.name.c_str(), std::stoi(bench.conf.at("port")),
                          nullptr, 0))
    die(std::string("cannot reach MariaDB: ") + mysql_error(db));
  mysql_autocommit(db, 0);
  auto fail = [&](const char* what) {
    ++q.errors;
    if (q.firstError.empty()) q.firstError = std::string(what) + ": " + mysql_error(db);
    mysql_rollback(db);
  };
  const std::string task = std::to_string(100000 + taskNumber);
  if (mysql_query(db, ("INSERT INTO t_deploy_task (ID, NAME, TYPE, CREATOR, STATUS) VALUES (" + task +
                       ", 'bench-rollout-" + task + "', 0, 'bench', 3)")
                          .c_str()) != 0 ||
      mysql_commit(db) != 0)
    fail("task");
  if (rowByRow) {
    const auto start = Clock::now();
    for (long id = 1; id <= devices; ++id) {
      const auto row = Clock::now();
      const std::string insert = "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
                                 task + ", " + std::to_string(id) + ", -1)";
      if (mysql_query(db, insert.c_str()) != 0 || mysql_commit(db) != 0) {
        fail("row");
        continue;
      }
      ++q.rows;
      q.longestRowMs = std::max(q.longestRowMs, std::chrono::duration<double, std::milli>(Clock::now() - row).count());
    }
    q.insertSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  } else {
    DbPool* pool = db_open(2, 1, 1, bench.name.c_str(), bench.conf.at("host").c_str(),
                           std::stoi(bench.conf.at("port")), bench.conf.at("user").c_str(),
                           bench.conf.at("password").c_str());
    DbConnection* conn = pool ? db_get_connection(pool) : nullptr;
    std::vector<int> ids;
    for (int id = 1; id <= devices; ++id) ids.push_back(id);
    const auto start = Clock::now();
    if (conn && provision::addPendingDeviceRows(conn, provision::kDeployDeviceRows, 100000 + taskNumber, ids) == 1) {
      q.rows = devices;
    } else {
      ++q.errors;
      q.firstError = std::string("module: ") + db_get_last_error(conn);
    }
    q.insertSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    q.longestRowMs = q.insertSeconds * 1000;  // one transaction
    if (conn) db_free_connection(pool, conn);
    if (pool) db_close(pool);
  }
  if (mysql_query(db, ("UPDATE t_deploy_devices SET FINISH_STATUS = 3 WHERE DEPLOY_TASK_ID = " + task).c_str()) != 0 ||
      mysql_commit(db) != 0)
    fail("finish");
  const auto restart = Clock::now();
  if (mysql_query(db, ("UPDATE t_deploy_devices SET FINISH_STATUS = -1, WAKE_FAILED = 0 WHERE DEPLOY_TASK_ID = " +
                       task)
                          .c_str()) != 0 ||
      mysql_commit(db) != 0)
    fail("restart");
  q.restartMs = std::chrono::duration<double, std::milli>(Clock::now() - restart).count();
  mysql_close(db);
  return q;
}

// Lines of cpegate's logs that tell of a lock: a deadlock or a lock wait given up.
long lockErrorsLogged(const fs::path& logs) {
  long n = 0;
  for (const auto& e : fs::directory_iterator(logs)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);)
      if (line.find("Deadlock") != std::string::npos || line.find("Lock wait timeout") != std::string::npos) ++n;
  }
  return n;
}

void report(Phase& ph) {
  std::printf("%-24s %5d CPEs %8.0f sessions %5.0f failed %5.0f refused %9.0f sessions/s  p50 %7.2f ms  p99 %7.2f ms  "
              "CPU %5.2f cores  RSS max %5ld MB  threads max %4ld\n",
              ph.name.c_str(), ph.cpes, ph.num("sessions"), ph.num("failures"), ph.num("refused"), ph.rate(),
              1000 * ph.num("p50"), 1000 * ph.num("p99"), ph.cpu, ph.rssMaxKb / 1024, ph.threadsMax);
  if (gCeiling.cpes == 0)
    std::printf("    machine: %s; no ceiling in this run", ph.machine.c_str());
  else
    std::printf("    machine: %s; same-run ceiling %.0f sessions/s (%d CPEs)", ph.machine.c_str(), gCeiling.rate(),
                gCeiling.cpes);
  if (gCeiling.rate() > 0 && &ph != &gCeiling) std::printf(", this phase %.2f of it", ph.rate() / gCeiling.rate());
  std::printf("\n");
  if (!ph.result["first_failure"].empty()) std::printf("    first failure: %s\n", ph.result["first_failure"].c_str());
  const double sessions = ph.num("sessions") + ph.num("failures");
  // Where a session's CPU goes: on a machine kept busy the phase's rate is about the cores over their sum.
  if (sessions > 0) {
    std::printf("    CPU a session: server %.0f us", 1e6 * ph.serverSeconds / sessions);
    if (ph.databaseSeconds >= 0) std::printf(", MariaDB %.0f us", 1e6 * ph.databaseSeconds / sessions);
    std::printf(", load client %.0f us\n", 1e6 * ph.clientSeconds / sessions);
  }
  if (!ph.statements.empty() && sessions > 0) {
    std::printf("    per session:");
    for (auto& [k, v] : ph.statements) std::printf(" %s %.2f", k.c_str(), static_cast<double>(v) / sessions);
    std::printf("\n");
  }
  std::fflush(stdout);
}


// Where the server's handler threads are, from a few gdb dumps of every thread's stack taken while load
// runs (each stops the process for a moment: taken in a phase of its own, apart from the figures). A
// handler thread is one whose stack holds HandlerPool::work; it is waiting for a job, in a lock, in a
// condition, in I/O (a socket: the database or a client), or working, each at the innermost function of
// the project's own code on its stack.
struct WhereSeen {
  int samples = 0, threads = 0, others = 0;
  std::map<std::string, int> places, otherPlaces;  // handler threads; the other threads (pollers, polls)
};

// The function of a frame line ("#3  0x.. in SessionStore::keep (this=...) at /src/x.cpp:12"), without
// its arguments; its file after " at ".
void frameParts(const std::string& line, std::string& function, std::string& file) {
  size_t in = line.find(" in ");
  size_t start = in != std::string::npos ? in + 4 : line.find_first_not_of(' ', line.find(' '));
  if (start == std::string::npos) start = 0;
  // Function names hold parentheses of their own ("(anonymous namespace)", operator()): the arguments
  // open at " (".
  size_t args = line.find(" (", start);
  function = line.substr(start, args == std::string::npos ? std::string::npos : args - start);
  size_t at = line.rfind(" at ");
  file = at != std::string::npos ? line.substr(at + 4) : std::string();
}

// Whether a frame's file ("../server/cpegate/x.cpp:12") is one of the project's sources: under the source
// tree this program was built from, or named relative to the build folder (as builds through a compiler
// cache name them) in one of the tree's top folders of code. glibc names its own files relative too
// ("../sysdeps/...", "./nptl/..."), in folders of other names.
bool projectFile(const std::string& file) {
  static const std::string tree = QARV_SOURCE_TREE "/";
  if (file.rfind(tree, 0) == 0) return true;
  if (file.empty() || file[0] == '/') return false;
  size_t at = 0;
  while (file.compare(at, 2, "./") == 0 || file.compare(at, 3, "../") == 0) at = file.find('/', at) + 1;
  const std::string top = file.substr(at, file.find('/', at) - at);
  for (const char* folder : {"bench", "client", "platform", "plugins", "server", "tests"})
    if (top == folder && file.size() > at + top.size()) return true;
  return false;
}

void classifyThread(const std::vector<std::string>& frames, WhereSeen& seen) {
  if (frames.empty()) return;
  bool handler = false;
  for (const std::string& f : frames) handler = handler || f.find("HandlerPool::work") != std::string::npos;
  std::string kind = "working";
  std::string place;
  for (const std::string& f : frames) {
    std::string function, file;
    frameParts(f, function, file);
    // The project's own code: a file of its sources, not a function of the standard library.
    const bool ours = projectFile(file) && function.rfind("std::", 0) != 0 && function.rfind("__", 0) != 0;
    if (ours) {
      place = function;
      break;
    }
    if (kind != "working") continue;
    if (function.find("mutex_lock") != std::string::npos || function.find("lll_lock") != std::string::npos)
      kind = "lock";
    else if (function.find("cond_wait") != std::string::npos || function.find("cond_timedwait") != std::string::npos ||
             function.find("condition_variable") != std::string::npos)
      kind = "condition";
    else if (function.find("recv") != std::string::npos || function.find("poll") != std::string::npos ||
             function.find("__libc_read") != std::string::npos || function.find("send") != std::string::npos ||
             function.find("__libc_write") != std::string::npos || function.find("accept") != std::string::npos)
      kind = "I/O";
  }
  if (place.size() > 70) place = place.substr(0, 70);
  const std::string where = kind == "condition" && place.find("HandlerPool::work") != std::string::npos
                                ? std::string("waiting for a job")
                                : kind + " in " + (place.empty() ? std::string("(no project frame)") : place);
  if (handler) {
    ++seen.threads;
    ++seen.places[where];
  } else {
    ++seen.others;
    ++seen.otherPlaces[where];
  }
}

void sampleWhere(int pid, WhereSeen& seen) {
  const std::string command = "gdb -p " + std::to_string(pid) +
                              " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>/dev/null";
  FILE* in = popen(command.c_str(), "r");
  if (!in) return;
  std::vector<std::string> frames;
  char line[8192];
  bool any = false;
  while (std::fgets(line, sizeof line, in)) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("Thread ", 0) == 0) {
      classifyThread(frames, seen);
      frames.clear();
      any = true;
    } else if (text.rfind("#", 0) == 0) {
      frames.push_back(text);
    }
  }
  classifyThread(frames, seen);
  pclose(in);
  if (any) ++seen.samples;
}

// Runs a phase of its own with the arguments and samples the server n times, 1 s apart; prints the line.
void reportWhere(const std::string& name, int cpes, const std::string& args, int pid, MYSQL* db, int n) {
  if (n <= 0) return;
  WhereSeen seen;
  std::thread sampler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < n; ++i) {
      sampleWhere(pid, seen);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  runPhase(name, cpes, args, pid, db);
  sampler.join();
  auto line = [](const char* what, const std::map<std::string, int>& places, int threads) {
    std::vector<std::pair<int, std::string>> order;
    for (auto& [place, count] : places) order.emplace_back(count, place);
    std::sort(order.rbegin(), order.rend());
    std::printf("      %s (%d stacks):", what, threads);
    if (threads == 0) std::printf(" none seen (is gdb installed, may it attach?)");
    for (size_t i = 0; i < order.size() && i < 6; ++i)
      std::printf("%s %s %.0f %%", i ? ";" : "", order[i].second.c_str(), 100.0 * order[i].first / threads);
    std::printf("\n");
  };
  std::printf("    where cpegate's threads were (%s; gdb, %d samples):\n", name.c_str(), seen.samples);
  line("handler threads", seen.places, seen.threads);
  line("other threads", seen.otherPlaces, seen.others);
  std::fflush(stdout);
}

pid_t spawnSelf(const std::vector<std::string>& args) {
  std::vector<std::string> all = {selfExe()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die("cannot start " + args[1]);
  return pid;
}

// The keys of [CWMPD] in the shipped conf/server.ini that bound crowds and slow senders, as lines.
std::string shippedGateLimits() {
  ini_t ini = ini_open(QARV_SOURCE_CONF "/server.ini");
  if (!ini) die("cannot read " QARV_SOURCE_CONF "/server.ini");
  std::string lines;
  for (const char* key : {"MaxConnection", "MaxConnectionPerAddress", "DefaultTimeout", "HeaderTimeout", "BodyTimeout",
                          "NewDevicesPerMinute"})
    lines += std::string(key) + "=" + ini_get_string_value(ini, "CWMPD", key, "") + "\n";
  ini_close(ini);
  return lines;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Rows of this month's operation log (0 while the month has no table yet).
long long operationLogRows(MYSQL* db) {
  const time_t now = time(nullptr);
  struct tm parts {};
  gmtime_r(&now, &parts);
  char q[96];
  std::snprintf(q, sizeof q, "SELECT COUNT(*) FROM t_operate_note%d%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  if (mysql_query(db, q) != 0) return 0;
  MYSQL_RES* r = mysql_store_result(db);
  MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
  long long n = row && row[0] ? std::atoll(row[0]) : 0;
  if (r) mysql_free_result(r);
  return n;
}

// Rows of one of the schema's tables (a name of this program's, never outside input).
long long tableRows(MYSQL* db, const char* table) {
  if (mysql_query(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str()) != 0) return 0;
  MYSQL_RES* r = mysql_store_result(db);
  MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
  long long n = row && row[0] ? std::atoll(row[0]) : 0;
  if (r) mysql_free_result(r);
  return n;
}

bool wants(const std::string& modes, const char* mode) {
  return ("," + modes + ",").find(std::string(",") + mode + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--role") {
    if (std::string(argv[2]) == "ceiling") {
      auto o = options(argc, argv, 3);
      return runCeiling(std::atoi(o["--port"].c_str()), std::atoi(o["--max-connections"].c_str()));
    }
    return runClient(options(argc, argv, 3));
  }
  setProgramName("cwmpload_bench");
  int devices = 10000, threads = 8, pool = 20, cpes = 1000, boot = 100000, open = 10000, handlerThreads = 0;
  int bootSources = 16;
  int deployDevices = 10000;
  bool deployRowByRow = false;  // the deploy task queued a row and a commit each, as it used to be
  double seconds = 10, rate = 5000;
  std::string modes = "ceiling,saturated,open,latency,hostile,boot";
  bool oldLimits = false;  // the hostile mode at the limits shipped before, for comparison
  std::string gateRoot = QARV_BENCH_ROOT;  // the installation tree whose cpegate runs (another build's: before)
  double crowdSeconds = 20;
  int crowdFrom = 0;
  std::string crowdKind = "proven";
  int whereSamples = 5;  // gdb dumps of the handler threads after the saturated phases (0: none)
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    ++i;
    if (a == "--devices") devices = std::max(1, std::atoi(v.c_str()));
    else if (a == "--seconds") seconds = std::min(120.0, std::max(1.0, std::atof(v.c_str())));
    else if (a == "--cpes") cpes = std::max(1, std::atoi(v.c_str()));
    else if (a == "--threads") threads = std::max(1, std::atoi(v.c_str()));
    else if (a == "--pool") pool = std::max(1, std::atoi(v.c_str()));
    else if (a == "--handler-threads") handlerThreads = std::max(0, std::atoi(v.c_str()));
    else if (a == "--rate") rate = std::max(1.0, std::atof(v.c_str()));
    else if (a == "--modes") modes = v;
    else if (a == "--boot") boot = std::max(1, std::atoi(v.c_str()));
    else if (a == "--boot-sources") bootSources = std::max(1, std::atoi(v.c_str()));
    else if (a == "--open") open = std::max(cpes + 1, std::atoi(v.c_str()));
    else if (a == "--old-limits") oldLimits = v == "1";
    else if (a == "--deploy") deployDevices = std::max(1, std::atoi(v.c_str()));
    else if (a == "--deploy-queue") deployRowByRow = v == "rows";
    else if (a == "--gate-root") gateRoot = v;
    else if (a == "--where") whereSamples = std::max(0, std::atoi(v.c_str()));
    else if (a == "--crowd-from") crowdFrom = std::max(0, std::atoi(v.c_str()));
    else if (a == "--crowd-kind") crowdKind = v;
    else if (a == "--crowd-seconds") crowdSeconds = std::min(120.0, std::max(2.0, std::atof(v.c_str())));
    else die("unknown option " + a);
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  const fs::path work = makeWorkFolder("cwmpload_");
  static pid_t ceilingPid = 0;
  setServerEnd([] {
    endGate();
    if (ceilingPid > 0) {
      kill(ceilingPid, SIGTERM);
      waitpid(ceilingPid, nullptr, 0);
      ceilingPid = 0;
    }
  });
  const BenchDatabase bench = startDatabase("bench_cwmp");
  MYSQL* db = bench.conn;
  auto t0 = Clock::now();
  seed(db, devices);
  std::printf("seeded %d devices in %.1f s\n", devices, std::chrono::duration<double>(Clock::now() - t0).count());

  // The installation tree: bin/ with cpegate and its libraries, conf/.
  for (const char* sub : {"bin", "conf", "run", "log", "httproot/download", "httproot/upload"})
    fs::create_directories(work / sub);
  for (const auto& e : fs::directory_iterator(gateRoot + "/bin"))
    if (e.path().extension() == ".so") fs::create_symlink(e.path(), work / "bin" / e.path().filename());
  fs::copy_file(gateRoot + "/bin/cpegate", work / "bin/cpegate");
  setServerEnvironment();
  setenv("QARV_RUN_DIR", (work / "run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int port = freePort();
  std::ofstream(work / "conf/systemParam.ini") << "[POLL]\nStatusPollTime=1440\n[NOTIFY]\nCycleNotifyTime=60\n";
  // cpegate with the given limits (the keys of [CWMPD] that bound crowds and slow senders); its pid.
  auto startGate = [&](const std::string& limits) {
    std::ofstream(work / "conf/server.ini")
        << "[LOG]\nLogDirName=log\nCWMPDModuleLevel=4\n[CWMPD]\nListenAF=TCPIPv4\nListenAddr=127.0.0.1\nListenPort="
        << port << "\n" << limits << "RegisterDir=/acs\nConnRequestAuthMode=None\n"
        << "DataBaseConnPoolSize=" << pool << "\nHandlerThreads=" << handlerThreads << "\n" << databaseSettings(bench);
    if (!qarv::win32::CreateProcessA((work / "bin/cpegate").string() + " 0 0 1033", (work / "bin").string(),
                                     &gate))
      die("cannot start cpegate");
    for (int i = 0; i < 400 && !portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!portOpen(port)) die("cpegate does not listen");
    return static_cast<int>(gate.dwProcessId);
  };
  // Every simulated CPE comes from a loopback address it shares with many others: no share of its own
  // for one address, nor a bound of new devices. The idle time-out keeps the parked sessions of the open
  // mode.
  int pid = startGate("MaxConnection=" + std::to_string(open + 2000) +
                      "\nMaxConnectionPerAddress=0\nNewDevicesPerMinute=0\nDefaultTimeout=60\nHeaderTimeout=5\nBodyTimeout=10\n");
  std::printf("cpegate pid %d on port %d, pool %d, %u cores, load threads %d, %.0f s per phase\n", pid, port, pool,
              std::thread::hardware_concurrency(), threads, seconds);
  char common[256];
  std::snprintf(common, sizeof common, "--threads %d --devices %d --seconds %.1f", threads, devices, seconds);

  if (wants(modes, "ceiling") || wants(modes, "saturated")) {
    const int ceilingPort = freePort();
    ceilingPid = spawnSelf({"--role", "ceiling", "--port", std::to_string(ceilingPort), "--max-connections",
                            std::to_string(open + 2000)});
    for (int i = 0; i < 200 && !portOpen(ceilingPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gCeiling = runPhase("ceiling (http layer)", cpes, std::string(common) + " --port " + std::to_string(ceilingPort),
                        ceilingPid, nullptr);
    report(gCeiling);
    kill(ceilingPid, SIGTERM);
    waitpid(ceilingPid, nullptr, 0);
    ceilingPid = 0;
  }
  const std::string atGate = std::string(common) + " --port " + std::to_string(port);
  Phase warm = runPhase("warm-up (each device)", 500,
                        atGate + " --max-sessions " + std::to_string(devices) + " --seconds 120", pid, db);
  report(warm);
  // A CPE authentication user: every CPE then proves the pair by HTTP Digest, one challenge a session.
  const std::string authUser = "benchcpe", authPassword = "bench-cpe-pw";
  const std::string proving = " --acs-user " + authUser + " --acs-password " + authPassword;
  auto addAuthUser = [&] {
    std::string stored;
    if (!toolbelt::passwordToStored(authPassword, stored)) die("cannot protect the password");
    sql(db, "INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('" + authUser + "', '" + stored + "')");
    sql(db, "COMMIT");
  };
  if (wants(modes, "saturated")) {
    Phase ph = runPhase("saturated", cpes, atGate, pid, db);
    report(ph);
    char whereArgs[256];
    std::snprintf(whereArgs, sizeof whereArgs, "--threads %d --devices %d --seconds %d --port %d", threads, devices,
                  whereSamples + 3, port);
    reportWhere("saturated", cpes, whereArgs, pid, db, whereSamples);
    addAuthUser();
    // A device's first proof binds it to the user (once, a statement more): done before the phase, which
    // measures the sessions of bound devices, as every later day of a deployment has them.
    Phase binding = runPhase("binding (each device)", 500,
                             atGate + proving + " --max-sessions " + std::to_string(devices) + " --seconds 120", pid,
                             db);
    report(binding);
    Phase proved = runPhase("saturated, CPE authentication user", cpes, atGate + proving, pid, db);
    report(proved);
    reportWhere("saturated, CPE authentication user", cpes, whereArgs + proving, pid, db, whereSamples);
    // The same CPEs keeping their nonce between sessions, as HTTP clients that keep their Digest state do.
    Phase kept = runPhase("saturated, CPE authentication user, nonce kept", cpes, atGate + proving + " --keep-nonce 1",
                          pid, db);
    report(kept);
    if (ph.rate() > 0)
      std::printf("    with a CPE authentication user, of saturated: challenged each session %.2f, nonce kept %.2f\n",
                  proved.rate() / ph.rate(), kept.rate() / ph.rate());
    sql(db, "DELETE FROM t_device_auth_user");
    sql(db, "COMMIT");
  }
  if (wants(modes, "open")) {
    Phase ph = runPhase("open " + std::to_string(open) + " connections", cpes,
                        atGate + " --parked " + std::to_string(open - cpes), pid, db);
    report(ph);
  }
  if (wants(modes, "latency")) {
    Phase ph = runPhase("offered " + std::to_string(static_cast<int>(rate)) + "/s", cpes,
                        atGate + " --rate " + std::to_string(rate), pid, db);
    report(ph);
  }
  if (wants(modes, "hostile")) {
    // The hostile mix meets the limits that the project ships, not the benchmark's own.
    const std::string shipped =
        oldLimits
            ? "MaxConnection=100\nMaxConnectionPerAddress=-1\nDefaultTimeout=30\nHeaderTimeout=10\nBodyTimeout=30\n"
            : shippedGateLimits();
    std::printf("    cpegate restarted with the %s limits: %s\n",
                oldLimits ? "formerly shipped" : "shipped conf/server.ini's", oneLine(shipped).c_str());
    endGate();
    for (int i = 0; i < 200 && portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid = startGate(shipped);
    Phase ph = runPhase("hostile mix, " + std::to_string(static_cast<int>(rate / 2)) + "/s", cpes,
                        atGate + " --rate " + std::to_string(rate / 2) + " --slow 200 --bombs 10", pid, db);
    report(ph);
    std::printf("    slow senders %s of %s cut off; envelope bombs %s answered or closed of %s, the slowest in %s s\n",
                ph.result["slow_cut"].c_str(), ph.result["slow"].c_str(), ph.result["bombs_answered"].c_str(),
                ph.result["bombs"].c_str(), ph.result["bomb_worst"].c_str());
  }
  if (wants(modes, "boot")) {
    // Every new CPE proves its pair once a CPE authentication user exists.
    addAuthUser();
    Phase ph = runPhase("boot storm", cpes,
                        std::string("--threads ") + std::to_string(threads) + " --devices " + std::to_string(boot) +
                            " --max-sessions " + std::to_string(boot) +
                            " --seconds 600 --prefix BOOT --events \"0 BOOTSTRAP,1 BOOT\" --port " +
                            std::to_string(port) + " --sources " + std::to_string(bootSources) + proving,
                        pid, db);
    report(ph);
    sql(db, "COMMIT");
    mysql_query(db, "SELECT COUNT(*), COUNT(DISTINCT OUI, SERIALNUMBER) FROM t_device WHERE SERIALNUMBER LIKE 'BOOT%'");
    MYSQL_RES* r = mysql_store_result(db);
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    std::printf("    registrations %.0f/s; t_device holds %s rows of %s distinct boot-storm CPEs (of %d)\n", ph.rate(),
                row ? row[0] : "?", row ? row[1] : "?", boot);
    if (r) mysql_free_result(r);
  }
  if (wants(modes, "deploy")) {
    const int taskDevices = std::min(deployDevices, devices);
    const std::string offered = atGate + " --rate " + std::to_string(rate);
    for (int round = 1; round <= 2; ++round) {
      Phase alone = runPhase("offered " + std::to_string(static_cast<int>(rate)) + "/s alone", cpes, offered, pid, db);
      report(alone);
      auto locksBefore = lockCounters(db);
      const long loggedBefore = lockErrorsLogged(work / "log");
      Queueing q;
      // The task starts a second into the phase, so that the sessions run before, during and after it.
      std::thread queueing([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        q = queueDeployTask(bench, taskDevices, round, deployRowByRow);
      });
      Phase beside = runPhase("offered, task of " + std::to_string(taskDevices) + " queued", cpes, offered, pid, db);
      queueing.join();
      report(beside);
      auto locksAfter = lockCounters(db);
      std::printf("    task: %ld rows queued %s in %.2f s (longest transaction %.1f ms), run again in one statement in %.0f ms, "
                  "%ld errors%s%s; InnoDB lock waits %lld (%lld ms in all), longest %lld ms (since start), "
                  "deadlocks %lld; lock errors in cpegate's log %ld\n",
                  q.rows, deployRowByRow ? "a row and a commit each" : "by the module, in sets", q.insertSeconds,
                  q.longestRowMs, q.restartMs, q.errors, q.errors ? ", first: " : "",
                  q.firstError.c_str(), locksAfter["Innodb_row_lock_waits"] - locksBefore["Innodb_row_lock_waits"],
                  locksAfter["Innodb_row_lock_time"] - locksBefore["Innodb_row_lock_time"],
                  locksAfter["Innodb_row_lock_time_max"],
                  locksAfter["Innodb_deadlocks"] - locksBefore["Innodb_deadlocks"],
                  lockErrorsLogged(work / "log") - loggedBefore);
      std::fflush(stdout);
      // The same sessions with the task's work pending and nothing being queued: what the work itself
      // costs them, apart from the locks of the queueing.
      Phase pending = runPhase("offered, task pending, still", cpes, offered, pid, db);
      report(pending);
      // The next round starts from devices with nothing queued.
      sql(db, "DELETE FROM t_deploy_devices");
      sql(db, "COMMIT");
    }
  }
  if (wants(modes, "crowds")) {
    // The attacks meet the shipped limits and a CPE authentication user; a correct CPE (from an address
    // of its own, 127.0.9.1) runs a proven session every 100 ms beside each.
    const std::string shipped = shippedGateLimits();
    std::printf("    cpegate restarted with the shipped conf/server.ini's limits: %s\n", oneLine(shipped).c_str());
    endGate();
    for (int i = 0; i < 200 && portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid = startGate(shipped);
    sql(db, "DELETE FROM t_device_auth_user");
    addAuthUser();
    struct Attack {
      const char* name;
      std::string args;
    };
    const Attack attacks[] = {
        {"alone", ""},
        {"guessing from 200 addresses", " --attack guess --attack-addresses 200 --attack-connections 200"},
        // Three phases' time, for the 200,000 to be reached on a loaded host.
        {"200,000 challenged Informs", " --attack challenged --attack-addresses 16 --attack-connections 64 "
                                       "--attack-total 200000 --seconds " + std::to_string(3 * crowdSeconds)},
        {"30 addresses holding challenged idle connections",
         " --attack idle --attack-addresses 30 --attack-connections 15000"},
        {"11,000 heads without body", " --attack heads --attack-addresses 30 --attack-connections 11000"},
        // Guessing the correct CPE's own user name, the right password late in the list.
        {"30 addresses x 20 connections guessing, right 1,000th",
         " --attack guess --attack-addresses 30 --attack-connections 600 --attack-right-at 1000"},
        {"one address, 500 connections guessing, right 400th",
         " --attack guess --attack-addresses 1 --attack-connections 500 --attack-right-at 400"},
        {"10,000 addresses guessing, right 9,000th",
         " --attack guess --attack-addresses 10000 --attack-connections 500 --attack-rotate 1 --attack-right-at 9000"},
        {"unproven Informs of 8,000 parameters, 30 x 20 connections",
         " --attack challenged --attack-addresses 30 --attack-connections 600 --attack-body params"},
        {"unproven Informs with a 1 MB ISO-8859-1 value, 30 x 20",
         " --attack challenged --attack-addresses 30 --attack-connections 600 --attack-body value"},
        // The fleet's shared pair, taken from one CPE, registering made-up devices.
        {"new devices with the shared pair from 1,000 addresses",
         " --attack register --attack-addresses 1000 --attack-connections 1000"},
        // 300 KB at once and then 2 KB a second, without credentials and with a Digest answer that
        // proves nothing.
        {"slow bodies, 20 addresses", " --attack slow --attack-addresses 20 --attack-connections 20"},
        {"slow bodies, 40 from one address", " --attack slow --attack-addresses 1 --attack-connections 40"},
        {"slow bodies with credentials, 20 addresses",
         " --attack slow --attack-addresses 20 --attack-connections 20 --attack-body digest"},
        {"slow bodies with credentials, 40 from one address",
         " --attack slow --attack-addresses 1 --attack-connections 40 --attack-body digest"},
        {"3,000 slow bodies with credentials, 30 addresses",
         " --attack slow --attack-addresses 30 --attack-connections 3000 --attack-body digest"},
    };
    // --crowd-kind: the correct CPE is one that proved before from its own address (proven), the same
    // whose device keys the guesses name (named), one behind the attacker's first address that proved
    // from there (nat), or new devices each from an address of its own that never failed (new).
    std::printf("    correct CPE: %s\n", crowdKind.c_str());
    const bool named = crowdKind == "named";
    const char* source = crowdKind == "nat" ? "127.0.0.2" : crowdKind == "new" ? "127.0.10.1" : "127.0.9.1";
    const int sources = crowdKind == "new" ? 250 : 1;
    const int kindDevices = crowdKind == "new" ? 1000000 : std::min(devices, 16);
    int index = 0;
    for (const Attack& a : attacks) {
      // --crowd-from N: the correct CPE alone, then the attacks from the Nth on.
      if (index++ > 0 && index <= crowdFrom) continue;
      char cpeArgs[300];
      std::snprintf(cpeArgs, sizeof cpeArgs,
                    " --port %d --threads 1 --devices %d --seconds %.1f --rate 10 --sources %d --source-base %s%s",
                    port, kindDevices, crowdSeconds, sources, source,
                    crowdKind == "new" ? (" --prefix NEW" + std::string(1, static_cast<char>('A' + index))).c_str()
                                       : (crowdKind == "nat" ? " --prefix NAT" : ""));
      const bool guessing = std::string(a.args).find("--attack guess") != std::string::npos;
      const std::string attackArgs = a.args + (named && guessing ? " --attack-named 1" : "");
      const long long rowsBefore = operationLogRows(db);
      const long long devicesBefore = tableRows(db, "t_device"), typesBefore = tableRows(db, "t_device_type");
      const long rssBefore = sampleProc(pid).rssKb;
      // Enough CPEs in session at once to keep the rate when a session waits long.
      Phase ph = runPhase(std::string("crowd: ") + a.name, 16, cpeArgs + proving + attackArgs, pid, db);
      const long rssAfter = sampleProc(pid).rssKb;
      const double tried = ph.num("sessions") + ph.num("failures") + ph.num("refused");
      std::printf("%-52s correct CPE %4.0f of %4.0f sessions (%5.1f %%), p50 %7.1f ms, p99 %7.1f ms; cpegate RSS %ld -> "
                  "max %ld -> %ld MB, CPU %.2f cores; operation log +%lld rows\n",
                  ph.name.c_str(), ph.num("sessions"), tried, tried > 0 ? 100 * ph.num("sessions") / tried : 0,
                  1000 * ph.num("p50"), 1000 * ph.num("p99"), rssBefore / 1024, ph.rssMaxKb / 1024, rssAfter / 1024,
                  ph.cpu, operationLogRows(db) - rowsBefore);
      std::printf("    devices +%lld, device types +%lld\n", tableRows(db, "t_device") - devicesBefore,
                  tableRows(db, "t_device_type") - typesBefore);
      std::string attack;
      for (const char* k : {"crowd_opened", "crowd_cut", "crowd_open", "flood_answers", "flood_challenged",
                            "flood_refused", "flood_other", "flood_found", "flood_reconnects", "flood_seconds"})
        if (ph.result.count(k)) attack += std::string(" ") + k + "=" + ph.result[k];
      std::printf("    machine: %s;%s%s%s\n", ph.machine.c_str(), attack.empty() ? "" : " attack:", attack.c_str(),
                  ph.result["first_failure"].empty() ? "" : ("; first failure: " + ph.result["first_failure"]).c_str());
      std::fflush(stdout);
      // The next attack starts once the endpoint has let this one's connections go.
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
  unsigned code = 0;
  if (!qarv::win32::GetExitCodeProcess(gate.hProcess, &code) || code != qarv::win32::STILL_ACTIVE)
    std::printf("cpegate ended during the run (exit %u)\n", code);
  mysql_close(db);
  cleanUp();
  return 0;
}
