// Growth of the CWMP endpoint's work with hostile bodies, against the real cpegate and a private
// MariaDB:
//   envelope_bomb_bench [--sizes 10,100,1000] [--repeat 20]
// For each kind of body and each size (in KB of 1,000 bytes; the endpoint takes at most 1 MiB) the
// body is posted on a new connection `repeat` times, one after the other; reported per size: the best
// wall time to the reply, cpegate's CPU time per request (the mean over the repeats, from
// /proc/PID/stat), the reply's size and cpegate's peak resident memory so far (VmHWM). Work that grows with the body's size, and no
// faster, shows as a CPU time per MB that stays level from row to row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace qarv::bench;

// ---- the bodies ----
const std::string kOpen =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">b-1</cwmp:ID>"
    "</soap:Header><soap:Body>";
const std::string kClose = "</soap:Body></soap:Envelope>";

std::string repeated(const std::string& unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() + unit.size() <= bytes) s += unit;
  return s;
}

struct Kind {
  const char* name;
  std::function<std::string(size_t)> body;
};

const Kind kKinds[] = {
    {"envelope markers", [](size_t n) { return repeated(":Envelope", n); }},
    {"unclosed comment of markers",
     [](size_t n) { return kOpen + "<!--" + repeated(":Envelope", n - kOpen.size() - 4); }},
    {"attributes on one element",
     [](size_t n) {
       std::string attrs;
       for (int i = 0; attrs.size() + 24 + kOpen.size() + kClose.size() < n; ++i) {
         char a[24];
         std::snprintf(a, sizeof a, " a%x=\"\"", i);
         attrs += a;
       }
       return kOpen + "<cwmp:GetRPCMethods" + attrs + "/>" + kClose;
     }},
    {"GetRPCMethods envelopes", [](size_t n) { return repeated(kOpen + "<cwmp:GetRPCMethods/>" + kClose, n); }},
};

struct Result {
  double wallMs = 0, cpuMs = 0;
  size_t replyBytes = 0;
  int status = 0;
};

// Posts the body on a new connection and reads the reply to the server's close.
Result post(int port, const std::string& body) {
  Result r;
  int fd = connectLoopback(port);
  if (fd < 0) die("cannot connect to cpegate");
  std::string request = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto t0 = Clock::now();
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  r.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  close(fd);
  size_t head = reply.find("\r\n\r\n");
  r.replyBytes = head == std::string::npos ? 0 : reply.size() - head - 4;
  if (reply.size() > 12) r.status = std::atoi(reply.c_str() + 9);
  return r;
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (int v = std::atoi(item.c_str()); v > 0) out.push_back(std::min(v, 1040));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("envelope_bomb_bench");
  std::vector<int> sizes = {10, 100, 1000};
  int repeat = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--sizes") sizes = parseList(v);
    else if (a == "--repeat") repeat = std::clamp(std::atoi(v.c_str()), 1, 1000);
    else die("unknown option " + a);
  }
  signal(SIGPIPE, SIG_IGN);

  const fs::path work = makeWorkFolder("envelopebomb_");
  const BenchDatabase bench = startDatabase("bench_bomb");
  loadSchema(bench.conn);
  setServerEnvironment();  // the key with which the password below is stored
  const int port = freePort();
  const int pid = startServerProgram(
      work, "cpegate", port,
      "[LOG]\nLogDirName=log\nCWMPDModuleLevel=3\n[CWMPD]\nListenAF=TCPIPv4\nListenAddr=127.0.0.1\nListenPort=" +
          std::to_string(port) +
          "\nMaxConnection=100\nDefaultTimeout=60\nMaxEnvelopes=1\nRegisterDir=/acs\nConnRequestAuthMode=None\n"
          "DataBaseConnPoolSize=4\n" + databaseSettings(bench),
      "[POLL]\nStatusPollTime=1440\n[NOTIFY]\nCycleNotifyTime=60\n");
  std::printf("cpegate pid %d on port %d, %u cores, %d posts per row\n\n", pid, port,
              std::thread::hardware_concurrency(), repeat);
  std::printf("%-30s %8s %7s %10s %10s %11s %10s %9s\n", "body", "KB", "status", "wall ms", "CPU ms",
              "CPU ms/MB", "reply B", "peak MB");
  for (const Kind& kind : kKinds) {
    for (int kb : sizes) {
      const std::string body = kind.body(static_cast<size_t>(kb) * 1000);
      Result best;
      const double cpu0 = processFigures(pid).cpuSeconds;
      for (int i = 0; i < repeat; ++i) {
        Result r = post(port, body);
        if (i == 0 || r.wallMs < best.wallMs) best = r;
      }
      // The CPU counters of the handler threads settle a moment after the last reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      best.cpuMs = (processFigures(pid).cpuSeconds - cpu0) * 1000.0 / repeat;
      std::printf("%-30s %8.0f %7d %10.1f %10.1f %11.1f %10zu %9.1f\n", kind.name, body.size() / 1000.0, best.status,
                  best.wallMs, best.cpuMs, best.cpuMs / (body.size() / 1e6), best.replyBytes, processFigures(pid).peakRssKb / 1024.0);
      std::fflush(stdout);
    }
  }
  cleanUp();
  return 0;
}
