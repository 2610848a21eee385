// How long the real cpegate takes to answer a refused Inform, by what the refusal hides: under an
// address's hold, a device key remembered there against another key; under a key another user proved,
// the fleet user's right password against a wrong one: what the time of an answer tells an attacker.
//
// usage: cwmp_answer_times_bench [--samples N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/testdb.h"

namespace {

using Clock = std::chrono::steady_clock;
using cpegatetest::RawCpe;
using qarv::test::statusOf;

std::string informOf(const std::string& serial) {
  qarv::testcpe::CpeConfig config;
  config.identity.serialNumber = serial;
  return qarv::testcpe::TestCpe(config).informEnvelope({"2 PERIODIC"});
}

// The status of an Inform's answer to the pair, and the milliseconds from the answer's request.
struct Timed {
  int status = 0;
  double ms = 0;
};
Timed informTimed(int port, const std::string& from, const std::string& serial, const char* user, const char* pw) {
  RawCpe cpe(port, from);
  const std::string inform = informOf(serial);
  const std::string challenge = cpe.post(inform);
  if (statusOf(challenge) != 401) return {statusOf(challenge), 0};
  const Clock::time_point begun = Clock::now();
  const std::string answer = cpe.post(inform, cpe.digest(user, pw, 1));
  return {statusOf(answer), std::chrono::duration<double, std::milli>(Clock::now() - begun).count()};
}

struct Series {
  std::vector<double> ms;
  std::vector<int> statuses;
  void add(const Timed& t) {
    ms.push_back(t.ms);
    statuses.push_back(t.status);
  }
  double at(double share) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(share * static_cast<double>(ms.size())))];
  }
  std::string answers() const {
    int first = statuses.empty() ? 0 : statuses.front();
    for (int s : statuses)
      if (s != first) return "mixed";
    return std::to_string(first);
  }
};

void print(const char* what, const char* aName, Series& a, const char* bName, Series& b) {
  std::printf("%s\n  %-34s answers %s, p10 / p50 / p90 / p99 %.3f / %.3f / %.3f / %.3f ms\n", what, aName,
              a.answers().c_str(), a.at(0.1), a.at(0.5), a.at(0.9), a.at(0.99));
  std::printf("  %-34s answers %s, p10 / p50 / p90 / p99 %.3f / %.3f / %.3f / %.3f ms\n", bName, b.answers().c_str(),
              b.at(0.1), b.at(0.5), b.at(0.9), b.at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 300;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--samples") samples = std::max(10, std::atoi(argv[i + 1]));
  qarv::test::TestDatabase db("bench_answer_times");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1'), ('other', 'pw2')");
  db.exec("COMMIT");
  cpegatetest::CpegateTree tree(db);
  tree.cwmpd = cpegatetest::kShippedLimits;
  if (!tree.start()) {
    std::fprintf(stderr, "cpegate did not start\n");
    return 1;
  }
  // An address where `samples` keys proved, then held: its places spent by wrong passwords.
  const std::string held = "127.0.19.1";
  for (int i = 0; i < samples; ++i)
    if (informTimed(tree.port, held, "REM-" + std::to_string(i), "acsuser", "pw1").status != 200) {
      std::fprintf(stderr, "a CPE did not prove\n");
      return 1;
    }
  for (int i = 0; i < 10 + samples / 32; ++i) informTimed(tree.port, held, "SPEND-" + std::to_string(i), "acsuser", "x");
  Series remembered, other;
  for (int i = 0; i < samples; ++i) {
    remembered.add(informTimed(tree.port, held, "REM-" + std::to_string(i), "acsuser", "wrong"));
    other.add(informTimed(tree.port, held, "OTHER-" + std::to_string(i), "acsuser", "wrong"));
  }
  print("a held address, a wrong password:", "under a key remembered there", remembered, "under another key", other);
  // Keys the other user proved, each from an address of its own; there the fleet user's password.
  Series right, wrong;
  for (int i = 0; i < samples; ++i) {
    const std::string from = "127.0." + std::to_string(30 + i / 200) + "." + std::to_string(1 + i % 200);
    const std::string serial = "MINE-" + std::to_string(i);
    if (informTimed(tree.port, from, serial, "other", "pw2").status != 200) {
      std::fprintf(stderr, "a CPE of the other user did not prove\n");
      return 1;
    }
    // Alternately first, so that neither is always the key's first failure there.
    if (i % 2) right.add(informTimed(tree.port, from, serial, "acsuser", "pw1"));
    wrong.add(informTimed(tree.port, from, serial, "acsuser", "wrong"));
    if (i % 2 == 0) right.add(informTimed(tree.port, from, serial, "acsuser", "pw1"));
  }
  print("a key another user proved, the fleet user's pair:", "the right password", right, "a wrong one", wrong);
  return 0;
}
