// Download benchmark of the file depot.
//   filedepot_bench [clients] [MiB] [client threads]
// Starts the real filedepot program in a temporary installation layout, puts one firmware image
// (64 MiB by default) into httproot/download, and lets 100 clients download it at once, driven by
// several client threads (default 8, each a libcurl multi handle), so that the client is not what
// sets the figure. Reports the aggregate throughput beside reading the same file from the page cache
// (one reader, and as many readers as client threads), the ratio of the two, the machine's idle and
// steal time during the downloads, and the server's peak resident memory, which stays far below the
// image size because files are streamed by the kernel, never held in memory.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchrun.h"
#include "platform/win32/process.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qarv::win32;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

size_t discard(char*, size_t size, size_t count, void* user) {
  *static_cast<uint64_t*>(user) += size * count;
  return size * count;
}

double readFromDisk(const std::string& path, uint64_t* bytes) {
  std::vector<char> buffer(1 << 20);
  auto t0 = Clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  *bytes = 0;
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) *bytes += static_cast<uint64_t>(n);
  close(fd);
  return secondsSince(t0);
}

// Reads the file with `readers` threads at once; MiB/s in all.
double pageCacheRate(const std::string& path, int readers) {
  std::vector<std::thread> threads;
  std::atomic<uint64_t> bytes{0};
  auto t0 = Clock::now();
  for (int i = 0; i < readers; ++i)
    threads.emplace_back([&] {
      uint64_t b = 0;
      readFromDisk(path, &b);
      bytes += b;
    });
  for (auto& t : threads) t.join();
  return static_cast<double>(bytes) / (1 << 20) / secondsSince(t0);
}

// Downloads with one libcurl multi handle: the clients' count of whole answers.
int download(const std::string& url, int clients, uint64_t size) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles(static_cast<size_t>(clients));
  std::vector<uint64_t> received(static_cast<size_t>(clients), 0);
  for (int i = 0; i < clients; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received[static_cast<size_t>(i)]);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_add_handle(multi, h);
    handles[static_cast<size_t>(i)] = h;
  }
  int running = 1;
  while (running) {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int ok = 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    long status = 0;
    curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && received[i] == size) ++ok;
    curl_multi_remove_handle(multi, handles[i]);
    curl_easy_cleanup(handles[i]);
  }
  curl_multi_cleanup(multi);
  return ok;
}

long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

bool portOpen(int port) {
  CURL* h = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 2L);
  bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_cleanup(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 100;
  const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
  const int threads = std::max(1, std::min(clients, argc > 3 ? std::atoi(argv[3]) : 8));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const std::string dir = qarv::test::makeTempDir("filedepot_bench");
  for (const char* sub : {"bin", "conf", "run", "httproot/download", "httproot/upload"})
    fs::create_directories(dir + "/" + sub);
  fs::create_symlink(FILEDEPOT_PROGRAM, dir + "/bin/filedepot");
  const int port = qarv::test::freeTcpPort();
  std::ofstream(dir + "/conf/systemParam.ini")
      << "[FILE]\nServerPort=" << port << "\nMaxConnection=" << clients + 50
      << "\nDefaultTimeout=60\nAuthMode=0\nFileDir=../httproot\n"
      // Every client comes from 127.0.0.1: no share of its own for one address.
      << "MaxConnectionPerAddress=0\n";
  const std::string image = dir + "/httproot/download/firmware.bin";
  {
    std::mt19937_64 random(42);
    std::vector<uint64_t> block((1 << 20) / 8);
    std::ofstream out(image, std::ios::binary);
    for (uint64_t m = 0; m < mib; ++m) {
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const uint64_t size = mib << 20;

  uint64_t diskBytes = 0;
  readFromDisk(image, &diskBytes);  // warms the page cache
  const double diskRate = pageCacheRate(image, 1);
  const double diskRateAll = pageCacheRate(image, threads);

  setenv("QARV_RUN_DIR", (dir + "/run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(dir + "/bin/filedepot 0 0 1033", dir + "/bin", &pi)) {
    std::fprintf(stderr, "filedepot could not be started\n");
    return 1;
  }
  auto waitStart = Clock::now();
  while (!portOpen(port) && secondsSince(waitStart) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  long idleRss = rssKiB(pi.dwProcessId);

  std::atomic<bool> sampling{true};
  std::atomic<long> peakRss{idleRss};
  std::thread sampler([&] {
    while (sampling) {
      long r = rssKiB(pi.dwProcessId);
      if (r > peakRss) peakRss = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/download/firmware.bin";
  std::atomic<int> ok{0};
  const qarv::bench::MachineTimes cpu0 = qarv::bench::machineTimes();
  auto t0 = Clock::now();
  std::vector<std::thread> drivers;
  for (int t = 0; t < threads; ++t)
    drivers.emplace_back([&, t] { ok += download(url, clients / threads + (t < clients % threads), size); });
  for (auto& d : drivers) d.join();
  double seconds = secondsSince(t0);
  const qarv::bench::MachineTimes cpu1 = qarv::bench::machineTimes();
  sampling = false;
  sampler.join();
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hProcess);
  fs::remove_all(dir);

  const double totalMiB = static_cast<double>(size) * clients / (1 << 20);
  const double rate = totalMiB / seconds;
  std::printf("file of %llu MiB, %d clients at once on %d client threads, %u cores\n",
              static_cast<unsigned long long>(mib), clients, threads, std::thread::hardware_concurrency());
  std::printf("page-cache read, 1 reader:  %10.1f MiB/s\n", diskRate);
  std::printf("page-cache read, %d readers: %8.1f MiB/s\n", threads, diskRateAll);
  std::printf("downloads, all clients:   %10.1f MiB/s  (%.1f MiB in %.2f s)\n", rate, totalMiB, seconds);
  std::printf("depot / page-cache read:  %10.2f (1 reader)  %.2f (%d readers)\n", rate / diskRate, rate / diskRateAll,
              threads);
  std::printf("machine during downloads: %s\n", qarv::bench::idleAndSteal(cpu0, cpu1).c_str());
  std::printf("downloads, per client:    %10.1f MiB/s\n", rate / clients);
  std::printf("complete and whole:       %d of %d\n", ok.load(), clients);
  std::printf("server memory (VmRSS):    idle %ld KiB, peak %ld KiB\n", idleRss, peakRss.load());
  return ok == clients ? 0 : 1;
}
