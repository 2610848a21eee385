// The handshake admission's tables as a flood from many addresses fills them: strangers' places (each
// held a day after its last handshake), /48s, and proven places; the resident memory they hold once
// full and the time an accept's decision takes beside them.
//
//   handshake_tables_bench [--places N] [--blocks N] [--proven N]
//
// Defaults: the policy's bounds; each table is asked twice as many, so that newcomers find it full.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/http/handshake_admission.h"

namespace {

long residentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string ipv4(long n) {
  return std::to_string(10 + n / 16777216 % 200) + "." + std::to_string(n / 65536 % 256) + "." +
         std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
}

double perEach(long kb, size_t count) { return count ? 1024.0 * static_cast<double>(kb) / static_cast<double>(count) : 0; }

}  // namespace

int main(int argc, char** argv) {
  const qarv::http::HandshakePolicy policy;
  long places = static_cast<long>(policy.places), blocks = static_cast<long>(policy.blocks),
       proven = static_cast<long>(policy.provenPlaces);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--places"))
      places = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--blocks"))
      blocks = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--proven"))
      proven = std::atol(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--places N] [--blocks N] [--proven N]\n", argv[0]);
      return 2;
    }
  }
  // A rate in all no flood of this size spends, so that every newcomer is taken while there is room.
  qarv::http::HandshakeAdmission admission(1e9);
  malloc_trim(0);
  const long atStart = residentKb();
  int64_t now = 1;
  long asks = 0;
  const auto begun = std::chrono::steady_clock::now();
  // /64s of many /48s first (a /48 is held a day, a /64 a few seconds), then addresses.
  for (long b = 0; b < 2 * blocks; ++b, ++asks)
    admission.admit("2001:db8:" + std::to_string(b) + ":1::", "2001:db8:" + std::to_string(b) + "::", now);
  now += 10000;
  for (long p = 0; p < 2 * places; ++p, ++asks) admission.admit(ipv4(p), "", now);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const long strangersFull = residentKb();
  const size_t strangers = admission.placesHeld() + admission.blocksHeld();
  std::printf("strangers' places held %zu and /48s %zu (of %ld and %ld asked): %.1f MB (%.0f bytes each)\n",
              admission.placesHeld(), admission.blocksHeld(), 2 * places, 2 * blocks,
              static_cast<double>(strangersFull - atStart) / 1024.0, perEach(strangersFull - atStart, strangers));
  for (long p = 0; p < 2 * proven; ++p) admission.proved(ipv4(100000000 + p), now);
  const long provenFull = residentKb();
  std::printf("proven places held %zu (of %ld proved): %.1f MB (%.0f bytes each); resident in all %ld -> %ld KB\n",
              admission.provenHeld(), 2 * proven, static_cast<double>(provenFull - strangersFull) / 1024.0,
              perEach(provenFull - strangersFull, admission.provenHeld()), atStart, provenFull);
  // Beside the full tables, a fleet's accepts from the places remembered as proven.
  const auto fleetBegun = std::chrono::steady_clock::now();
  const long fleet = 1000000;
  long taken = 0;
  for (long c = 0; c < fleet; ++c) taken += admission.admit(ipv4(100000000 + proven + c % proven), "", ++now);
  const double fleetSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fleetBegun).count();
  std::printf("filling: %.0f ns an accept; beside full tables: %.0f ns an accept (%ld of %ld from proven places taken)\n",
              1e9 * seconds / static_cast<double>(asks), 1e9 * fleetSeconds / static_cast<double>(fleet), taken, fleet);
  return 0;
}
