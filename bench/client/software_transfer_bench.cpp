// A software image up and down through the real hub over loopback, as the software library's
// transfer dialog moves it: AddSoftware, AddSoftwareContent (4050-byte fragments), SoftwareExport
// into a temporary file renamed over the target.
//   software_transfer_bench [MiB] [runs]     (default 64 MiB, 3 runs)
// Reports each direction's time and throughput, and the client's resident memory before, between
// and after the transfers (peak included): the file is streamed, so memory stays flat.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "plugins/provision/software_requests.h"

using namespace qarv::provision;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qarv::bench;

namespace {

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The image is written a block at a time: the benchmark itself holds no copy of it.
void writeImage(const fs::path& path, long long bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (long long done = 0; done < bytes;) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((done + static_cast<long long>(i)) * 31 >> 3);
    const long long n = std::min<long long>(static_cast<long long>(block.size()), bytes - done);
    out.write(block.data(), n);
    done += n;
  }
}

bool sameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return x.eof() && y.eof();
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("software_transfer_bench");
  const long long mib = argc > 1 ? std::atoll(argv[1]) : 64;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const long long bytes = mib << 20;

  ClientBenchHub hub("bench_client", {"CFG_SOFT_ADD", "CFG_SOFT_MOD", "CFG_SOFT_EX"});
  hub.logIn();
  const fs::path image = hub.work() / "image.bin";
  const fs::path back = hub.work() / "exported.bin";
  writeImage(image, bytes);
  std::printf("image: %lld MiB; client memory at start: %ld KiB resident, %ld KiB peak\n", mib, residentKiB(),
              peakResidentKiB());

  for (int run = 1; run <= runs; ++run) {
    SoftwareData s;
    s.name = "Fw-Bench-" + std::to_string(run) + ".bin";
    s.type = 2;
    s.version = "9.9";
    s.size = static_cast<int>(bytes);
    if (addSoftwareRequest("127.0.0.1", hub.port(), hub.login(), s) != 1) die("AddSoftware was refused");

    auto t0 = Clock::now();
    const int up = addSoftwareContentRequest("127.0.0.1", hub.port(), hub.login(), image.string(), s, nullptr);
    const double upSeconds = secondsSince(t0);
    const long afterUp = residentKiB();

    t0 = Clock::now();
    SoftwareData out;
    out.id = s.id;
    const int down = exportSoftwareRequest("127.0.0.1", hub.port(), back.string(), out, nullptr);
    const double downSeconds = secondsSince(t0);
    if (up != 1 || down != 1 || !sameFiles(image, back)) die("a transfer failed or the bytes differ");
    std::printf("run %d: up %.3f s (%.0f MiB/s), down %.3f s (%.0f MiB/s); resident %ld KiB after up, %ld KiB "
                "after down, peak %ld KiB (target: under 2 s each way, memory flat)\n",
                run, upSeconds, static_cast<double>(mib) / upSeconds, downSeconds,
                static_cast<double>(mib) / downSeconds, afterUp, residentKiB(), peakResidentKiB());
    fs::remove(back);
    fs::remove(hub.work() / "softwarelibrary" / s.name);
  }
  return 0;
}
