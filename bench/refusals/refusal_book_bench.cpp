// The refusal book's memory at rest once guessing filled it: A addresses each failing a few times with
// keys of their own (device keys as long as TR-069 allows: a 6-character OUI, a 64-character product
// class and a 64-character serial), through the check path the gate takes, then the resident memory
// held, before and after the allocator is asked to give back what it keeps.
//
//   refusal_book_bench [--addresses N (70000)] [--failures F (5)] [--key-bytes B (135)]
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/cpegate/credential_gate.h"
#include "server/cpegate/refusal_book.h"
#include "tests/support/hostile.h"

namespace {

long residentKb() { return qarv::test::residentKiB(getpid()); }

// The n-th address of 10.0.0.0/8 on.
std::string addressOf(long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%ld.%ld.%ld", 10 + n / 16777216 % 200, n / 65536 % 256, n / 256 % 256, n % 256);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  long addresses = 70000, failures = 5, keyBytes = 135;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--addresses"))
      addresses = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--failures"))
      failures = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--key-bytes"))
      keyBytes = std::atol(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--addresses N] [--failures F] [--key-bytes B]\n", argv[0]);
      return 2;
    }
  }
  malloc_trim(0);
  const long atStart = residentKb();
  long checks = 0;
  {
    cpegate::RefusalBook book;
    int64_t now = 1000;
    const std::string pad(static_cast<size_t>(std::max(keyBytes - 20, 1L)), 'P');
    for (long a = 0; a < addresses; ++a) {
      const std::string peer = addressOf(a);
      for (long f = 0; f < failures; ++f, now += 1) {
        const std::string key = "00AABB-" + pad + "-" + std::to_string(a * 16 + f);
        const PairCheck c = check_pair_in(book, [&] { return now; }, peer, key, "fleet", 1, 0,
                                          [](CpeProof&) { return CpeCheck::Refused; });
        checks += c.turn.check;
      }
    }
    const long full = residentKb();
    malloc_trim(0);
    const long trimmed = residentKb();
    std::printf("%ld addresses failing %ld times each, keys of %ld bytes: %ld checks; resident %ld -> %ld KB "
                "(+%.1f MB), %ld KB after malloc_trim (+%.1f MB)\n",
                addresses, failures, keyBytes, checks, atStart, full, static_cast<double>(full - atStart) / 1024.0,
                trimmed, static_cast<double>(trimmed - atStart) / 1024.0);
  }
  malloc_trim(0);
  std::printf("the book gone: %ld KB\n", residentKb());
  return 0;
}
