// The file depot under slow senders, at the limits the project ships.
//   depot_hostile_bench [seconds 10] [slow senders 200] [client threads 4] [old]
// ("old": the limits shipped before instead, for comparison)
// Starts the real filedepot in a temporary installation with the crowd and slow-sender keys of [FILE]
// taken from the shipped conf/systemParam.ini (MaxConnection, MaxConnectionPerAddress, DefaultTimeout,
// HeaderTimeout, BodyTimeout, HandlerThreads). Then, for the given seconds, normal clients on 127.0.0.1
// download a 64 KiB file one after the other (a new connection each, as CPEs do) while slow senders from
// four addresses (127.0.2.1-4) trickle a byte every 200 ms, half into a request head, half into an
// upload body behind a whole head, each opened again as soon as the depot closes it. Reports the normal
// downloads' count, failures and p50/p99/max, the slow connections opened and cut, the depot's peak RSS
// and the machine's idle and steal time. Transfer authentication is off here: with the shipped Digest
// an upload without credentials is refused at its head, so a slow body could not even begin.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "platform/toolbelt/ini.h"
#include "platform/win32/process.h"
#include "tests/support/hostile.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qarv::win32;

namespace {

constexpr int kSlowAddresses = 4;
constexpr size_t kFileBytes = 64 * 1024;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

size_t count(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The shipped [FILE] keys that bound crowds and slow senders, as lines of a settings file.
std::string shippedLimits() {
  ini_t ini = ini_open(QARV_SOURCE_CONF "/systemParam.ini");
  if (!ini) qarv::bench::die("cannot read " QARV_SOURCE_CONF "/systemParam.ini");
  std::string lines;
  for (const char* key :
       {"MaxConnection", "MaxConnectionPerAddress", "DefaultTimeout", "HeaderTimeout", "BodyTimeout", "HandlerThreads"})
    lines += std::string(key) + "=" + ini_get_string_value(ini, "FILE", key, "") + "\n";
  ini_close(ini);
  return lines;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  qarv::bench::setProgramName("depot_hostile_bench");
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
  const int slow = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;
  const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const std::string dir = qarv::test::makeTempDir("depot_hostile");
  for (const char* sub : {"bin", "conf", "run", "httproot/download", "httproot/upload"})
    fs::create_directories(dir + "/" + sub);
  fs::create_symlink(FILEDEPOT_PROGRAM, dir + "/bin/filedepot");
  const int port = qarv::test::freeTcpPort();
  // "old": the limits shipped before, for comparison.
  const bool old = argc > 4 && std::string(argv[4]) == "old";
  const std::string limits = old ? "MaxConnection=100\nMaxConnectionPerAddress=-1\nDefaultTimeout=5\nHeaderTimeout=10\n"
                                   "BodyTimeout=300\nHandlerThreads=16\n"
                                 : shippedLimits();
  std::ofstream(dir + "/conf/systemParam.ini")
      << "[FILE]\nServerPort=" << port << "\nAuthMode=0\nFileDir=../httproot\n" << limits;
  std::ofstream(dir + "/httproot/download/firmware.bin", std::ios::binary) << std::string(kFileBytes, 'f');

  setenv("QARV_RUN_DIR", (dir + "/run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(dir + "/bin/filedepot 0 0 1033", dir + "/bin", &pi)) qarv::bench::die("filedepot did not start");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/download/firmware.bin";
  for (auto t0 = Clock::now(); secondsSince(t0) < 10;) {
    int fd = qarv::test::connectFrom(port);
    if (fd >= 0) {
      close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::atomic<bool> sampling{true};
  std::atomic<long> peakRss{0};
  std::thread sampler([&] {
    while (sampling) {
      peakRss = std::max(peakRss.load(), rssKiB(pi.dwProcessId));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  qarv::test::SlowCrowd crowd;
  std::thread attacker([&] {
    std::vector<std::string> sources;
    for (int a = 1; a <= kSlowAddresses; ++a) sources.push_back("127.0.2." + std::to_string(a));
    crowd = qarv::test::holdSlowCrowd(
        port, sources,
        {"GET /download/firmware.bin HTTP/1.1\r\nHost: depot\r\nX-Slow: ",
         "PUT /upload/00AABB-SLOW.cfg HTTP/1.1\r\nHost: depot\r\nContent-Length: 100000\r\n\r\n"},
        slow, end);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the slow senders are in place

  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<int> failed{0};
  std::string firstFailure;
  const qarv::bench::MachineTimes cpu0 = qarv::bench::machineTimes();
  std::vector<std::thread> drivers;
  for (int t = 0; t < clients; ++t)
    drivers.emplace_back([&] {
      CURL* h = curl_easy_init();
      size_t got = 0;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
      while (Clock::now() < end) {
        got = 0;
        auto t0 = Clock::now();
        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const double took = secondsSince(t0);
        std::lock_guard lk(mu);
        if (rc == CURLE_OK && status == 200 && got == kFileBytes) {
          latencies.push_back(took);
        } else {
          ++failed;
          if (firstFailure.empty())
            firstFailure = std::string(curl_easy_strerror(rc)) + ", status " + std::to_string(status);
        }
      }
      curl_easy_cleanup(h);
    });
  for (auto& d : drivers) d.join();
  const qarv::bench::MachineTimes cpu1 = qarv::bench::machineTimes();
  attacker.join();
  sampling = false;
  sampler.join();
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hProcess);
  fs::remove_all(dir);

  std::string shown = limits;
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  std::printf("filedepot at the %s limits: %s\n", old ? "formerly shipped" : "shipped", shown.c_str());
  std::printf("%d slow senders from %d addresses for %.0f s: %d connections opened, %d closed by the depot\n", slow,
              kSlowAddresses, seconds, crowd.opened, crowd.cut);
  std::printf("normal downloads (64 KiB, %d clients one after the other): %zu whole, %d failed%s%s\n", clients,
              latencies.size(), failed.load(), firstFailure.empty() ? "" : "; first failure: ", firstFailure.c_str());
  std::printf("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", 1000 * percentile(latencies, 0.5),
              1000 * percentile(latencies, 0.99), 1000 * percentile(latencies, 1.0));
  std::printf("depot peak RSS %ld KiB; machine: %s\n", peakRss.load(), qarv::bench::idleAndSteal(cpu0, cpu1).c_str());
  return failed == 0 ? 0 : 1;
}
