// What a crowd of large bodies with a valid pair costs the real cpegate in resident memory, and whether
// it comes back once the bodies go:
//   body_memory_bench [--heads 32] [--addresses 8] [--declared 16777216] [--send 15000000]
//                     [--after 20] [--body-seconds 30] [--whole]
//                     [--gate-root DIR (the installation tree whose cpegate runs)]
// Each head proves the CPE authentication pair by HTTP Digest at its head and declares `declared` bytes,
// sends `send` of them at once and then a byte every 2 s, until cpegate cuts it (its BodyTimeout,
// `body-seconds`: 30 s at the shipped limits) or answers it. cpegate's RSS is sampled every 100 ms: before, at its peak, when
// the last body went, and `after` seconds later. Beside the crowd a correct CPE of another address
// posts its (small) Inform with the pair once a second; it should be served (401 or 200, never 503).
// --whole: each head sends its whole body at once, an Inform of as many parameters as fit, so that
// cpegate parses every one of them (about 5 MiB a MB) as its handler threads come free.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "platform/http/digest.h"
#include "platform/toolbelt/passwordstore.h"
#include "tests/support/hostile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qarv::bench;

namespace {

const std::string kUser = "benchcpe", kPassword = "bench-cpe-pw";

std::string head(int64_t length, const std::string& authorization) {
  std::string h = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                  std::to_string(length) + "\r\n";
  if (!authorization.empty()) h += "Authorization: " + authorization + "\r\n";
  return h + "\r\n";
}

// A Digest answer to a challenge cpegate gives now, from `source`.
std::string freshAuthorization(int port, const std::string& source, int n) {
  const int fd = qarv::test::connectFrom(port, source);
  if (fd < 0) return {};
  std::string answer;
  if (qarv::test::sendAll(fd, head(0, ""))) answer = qarv::test::receiveAnswer(fd, 10000);
  close(fd);
  const std::string challenge = qarv::test::headerOf(answer, "WWW-Authenticate");
  if (challenge.empty()) return {};
  return qarv::http::digestAuthorization(challenge, "POST", "/acs", kUser, kPassword, 1,
                                         "c0ffee" + std::to_string(n));
}

const std::string kInform =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">1</cwmp:ID>"
    "</soap:Header><soap:Body><cwmp:Inform><DeviceId><Manufacturer>Example</Manufacturer><OUI>00AABB</OUI>"
    "<ProductClass>GW</ProductClass><SerialNumber>MEMBENCH-1</SerialNumber></DeviceId><Event>"
    "<EventStruct><EventCode>2 PERIODIC</EventCode><CommandKey></CommandKey></EventStruct></Event>"
    "<MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2026-12-25T00:00:00Z</CurrentTime><RetryCount>0</RetryCount>"
    "<ParameterList></ParameterList></cwmp:Inform></soap:Body></soap:Envelope>";

// An Inform of `bytes` bytes: compact parameters, as many as fit.
std::string largeInform(size_t bytes, int n) {
  std::string inform = kInform;
  std::string serial = "MEMBENCH-W" + std::to_string(n);
  inform.replace(inform.find("MEMBENCH-1"), 10, serial);
  const std::string close = "</ParameterList></cwmp:Inform></soap:Body></soap:Envelope>";
  std::string list;
  list.reserve(bytes);
  const size_t room = bytes - (inform.size() - close.size() + std::string("<ParameterList>").size()) - close.size();
  for (int i = 0;; ++i) {
    const std::string one = "<ParameterValueStruct><Name>Device.X_EXAMPLE_Bulk." + std::to_string(i) +
                            "</Name><Value>v</Value></ParameterValueStruct>";
    if (list.size() + one.size() > room) break;
    list += one;
  }
  const size_t at = inform.find("<ParameterList></ParameterList>");
  std::string body = inform.substr(0, at) + "<ParameterList>" + list + close;
  body.append(bytes > body.size() ? bytes - body.size() : 0, ' ');  // white space after the document
  return body;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  setProgramName("body_memory_bench");
  int heads = 32, addresses = 8, after = 20, bodySeconds = 30;
  bool whole = false;
  long long declared = 16777216, send = 15000000;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--heads") heads = std::max(1, intArgument(argc, argv, i));
    else if (a == "--addresses") addresses = std::clamp(intArgument(argc, argv, i), 1, 250);
    else if (a == "--declared") declared = intArgument(argc, argv, i);
    else if (a == "--send") send = intArgument(argc, argv, i);
    else if (a == "--after") after = std::max(1, intArgument(argc, argv, i));
    else if (a == "--body-seconds") bodySeconds = std::max(1, intArgument(argc, argv, i));
    else if (a == "--gate-root") root = argv[++i];
    else if (a == "--whole") whole = true;
    else die("unknown option " + a);
  }
  send = whole ? declared : std::min(send, declared - 1);
  signal(SIGPIPE, SIG_IGN);

  const fs::path work = makeWorkFolder("bodymemory_");
  const BenchDatabase bench = startDatabase("bench_body_memory");
  loadSchema(bench.conn);
  setServerEnvironment();  // the key with which the password below is stored
  std::string stored;
  if (!toolbelt::passwordToStored(kPassword, stored)) die("cannot protect the password");
  sql(bench.conn, "INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('" + kUser + "', '" + stored + "')");
  sql(bench.conn, "COMMIT");
  const int port = freePort();
  // The shipped limits.
  const int pid = startServerProgram(
      work, "cpegate", port,
      "[LOG]\nLogDirName=log\nCWMPDModuleLevel=4\n[CWMPD]\nListenAF=TCPIPv4\nListenAddr=127.0.0.1\nListenPort=" +
          std::to_string(port) +
          "\nMaxConnection=10000\nMaxConnectionPerAddress=500\nDefaultTimeout=30\nHeaderTimeout=5\nBodyTimeout=" +
          std::to_string(bodySeconds) + "\n"
          "RegisterDir=/acs\nConnRequestAuthMode=None\nDataBaseConnPoolSize=4\n" + databaseSettings(bench),
      "[POLL]\nStatusPollTime=1440\n[NOTIFY]\nCycleNotifyTime=60\n[CPE]\nAutoAddCPE=1\n", root);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the users' first read
  const long startKb = processFigures(pid).rssKb;
  std::printf("cpegate pid %d on port %d (%s), %u cores; %d heads of %lld bytes from %d addresses, %lld sent each\n",
              pid, port, root.empty() ? "this build" : root.c_str(), std::thread::hardware_concurrency(), heads,
              declared, addresses, send);

  std::atomic<int> running{0}, proven{0}, answered503{0};
  std::atomic<long long> sentInAll{0};
  std::vector<std::thread> crowd;
  const std::string filler(64 * 1024, 'x');
  for (int h = 0; h < heads; ++h) {
    ++running;
    crowd.emplace_back([&, h] {
      const std::string source = "127.0.40." + std::to_string(1 + h % addresses);
      const std::string authorization = freshAuthorization(port, source, h);
      const int fd = authorization.empty() ? -1 : qarv::test::connectFrom(port, source);
      if (fd >= 0 && whole) {
        ++proven;
        const std::string body = largeInform(static_cast<size_t>(declared), h);
        if (qarv::test::sendAll(fd, head(declared, authorization) + body)) {
          sentInAll += declared;
          const std::string answer = qarv::test::receiveAnswer(fd, 120000);
          if (qarv::test::statusOf(answer) == 503) ++answered503;
        }
        close(fd);
      } else if (fd >= 0 && qarv::test::sendAll(fd, head(declared, authorization))) {
        ++proven;
        bool open = true;
        for (long long left = send; left > 0 && open; left -= static_cast<long long>(filler.size())) {
          const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(filler.size())));
          open = qarv::test::sendAll(fd, filler.substr(0, n));
          if (open) sentInAll += static_cast<long long>(n);
        }
        // Then a byte every 2 s, until cpegate answers or cuts it.
        while (open) {
          const std::string early = qarv::test::receiveAnswer(fd, 2000);
          if (!early.empty()) {
            if (qarv::test::statusOf(early) == 503) ++answered503;
            break;
          }
          open = qarv::test::sendAll(fd, "x");
        }
        close(fd);
      } else if (fd >= 0) {
        close(fd);
      }
      --running;
    });
  }
  // The correct CPE beside, once a second.
  std::atomic<bool> crowdGone{false};
  std::atomic<int> cpeTried{0}, cpeServed{0};
  std::thread cpe([&] {
    while (!crowdGone) {
      const std::string authorization = freshAuthorization(port, "127.0.41.1", 1000 + cpeTried.load());
      const int fd = qarv::test::connectFrom(port, "127.0.41.1");
      if (fd >= 0) {
        ++cpeTried;
        std::string answer;
        if (qarv::test::sendAll(fd, head(static_cast<int64_t>(kInform.size()), authorization) + kInform))
          answer = qarv::test::receiveAnswer(fd, 10000);
        const int status = qarv::test::statusOf(answer);
        if (status == 200 || status == 401) ++cpeServed;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const auto begun = Clock::now();
  long peakKb = 0;
  while (running > 0) {
    peakKb = std::max(peakKb, processFigures(pid).rssKb);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double crowdSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
  for (std::thread& t : crowd) t.join();
  crowdGone = true;
  cpe.join();
  const long goneKb = processFigures(pid).rssKb;
  std::vector<std::pair<int, long>> later;
  for (int s = 1; s <= after; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (s == 1 || s == 5 || s == after) later.emplace_back(s, processFigures(pid).rssKb);
  }
  std::printf("heads proven at their head and sending: %d of %d; answered 503 before their end: %d; %.1f MB sent in "
              "%.1f s\n",
              proven.load(), heads, answered503.load(), static_cast<double>(sentInAll.load()) / 1e6, crowdSeconds);
  std::printf("correct CPE beside: %d of %d Informs answered (200 or 401)\n", cpeServed.load(), cpeTried.load());
  std::printf("cpegate RSS: %.0f MiB before, %.0f MiB at the peak (VmHWM %.0f MiB), %.0f MiB when the last body went",
              mb(startKb), mb(peakKb), mb(processFigures(pid).peakRssKb), mb(goneKb));
  for (const auto& [s, kb] : later) std::printf(", %.0f MiB %d s after", mb(kb), s);
  std::printf("\n");
  std::fflush(stdout);
  cleanUp();
  return 0;
}
