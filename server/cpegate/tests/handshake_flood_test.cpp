// New TLS connections against the real program at the shipped limits: a flood of handshakes from many
// addresses fills the rate in all, and the fleet's CPEs, each with few handshakes lately, keep their
// sessions beside it (those that proved before and new ones). The same beside a flood from the /64s of
// one IPv6 /48, which needs a host that routes such blocks to itself; and past the strangers' table,
// beside a crowd walking fresh addresses of a few /24s.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/dbproxy.h"
#include "tests/support/hostile.h"
#include "tests/support/own_network.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::test::reachesLoopbackFrom;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

// Starts the program over TLS at the shipped limits, with the [CWMPD] keys of `more`; cert: the
// certificate its CPEs trust.
bool startOverTls(CpegateTree& tree, std::string& cert, const std::map<std::string, std::string>& more = {}) {
  std::string both;
  if (!makeCertificate(tree, both, cert)) return false;
  tree.cwmpd = kShippedLimits;
  tree.cwmpd["IsHttps"] = "1";
  tree.cwmpd["SSLMode"] = "5";
  tree.cwmpd["SSLCertFileName"] = both;
  for (const auto& [key, value] : more) tree.cwmpd[key] = value;
  return tree.start();
}

CpeConfig cpeConfig(const std::string& acsUrl, const std::string& cert, const std::string& serial,
                    const std::string& source) {
  CpeConfig c;
  c.identity.serialNumber = serial;
  c.acsUrl = acsUrl;
  c.caFile = cert;
  c.acsUser = "acsuser";
  c.acsPassword = "pw1";
  c.source = source;
  return c;
}

// The program over TLS with one CPE authentication user, and its CPEs' settings.
struct TlsCpegate {
  qarv::test::TestDatabase db;
  CpegateTree tree{db};
  std::string cert;
  explicit TlsCpegate(const std::string& name) : db(name) {
    db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  }
  bool start() { return startOverTls(tree, cert); }
  CpeConfig config(const std::string& serial, const std::string& source) const {
    return cpeConfig(tree.acsUrl("https"), cert, serial, source);
  }
  // `count` CPEs (serials prefix0, prefix1, ...) each at its own address (subnet.2, subnet.3, ...)
  // with a session: false when one was not served.
  bool prove(const std::string& prefix, const std::string& subnet, int count) const {
    for (int i = 0; i < count; ++i) {
      TestCpe cpe(config(prefix + std::to_string(i), subnet + "." + std::to_string(2 + i)));
      if (!cpe.runSession({"1 BOOT"}).ok) return false;
    }
    return true;
  }
};

// A flood's threads, each running until the flood ends or goes (a failed assertion included).
struct Flood {
  std::atomic<bool> stop{false};
  std::atomic<long> connects{0};
  std::vector<std::thread> threads;
  void end() {
    stop = true;
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
  ~Flood() { end(); }
};

}  // namespace

TEST(CwmpHandshakes, CpesWithFewHandshakesKeepTheirSessionsBesideAFlood) {
  TlsCpegate gate("cpegate_handshake_flood");
  CpegateTree& tree = gate.tree;
  ASSERT_TRUE(gate.start());
  auto config = [&](const std::string& serial, const std::string& source) { return gate.config(serial, source); };
  // CPEs that proved before, each at its own address.
  const int cpes = 10;
  ASSERT_TRUE(gate.prove("HS-KNOWN-", "127.0.4", cpes));
  // The flood: connections from 60 addresses, closed at once, as fast as they go.
  Flood flood;
  for (int a = 0; a < 60; ++a)
    flood.threads.emplace_back([&, a] {
      const std::string from = "127.0.5." + std::to_string(2 + a);
      while (!flood.stop) {
        const int fd = connectFrom(tree.port, from);
        if (fd >= 0) close(fd);
        ++flood.connects;
      }
    });
  // Long enough for the flood to have spent the burst in all.
  ASSERT_TRUE(qarv::test::waitFor([&] { return flood.connects.load() > 150000; }, 60000));
  int provedOk = 0, newOk = 0;
  for (int i = 0; i < cpes; ++i) {
    TestCpe known(config("HS-KNOWN-" + std::to_string(i), "127.0.4." + std::to_string(2 + i)));
    provedOk += known.runSession({"2 PERIODIC"}).ok;
    TestCpe fresh(config("HS-NEW-" + std::to_string(i), "127.0.6." + std::to_string(2 + i)));
    newOk += fresh.runSession({"0 BOOTSTRAP", "1 BOOT"}).ok;
  }
  flood.end();
  std::printf("[ figures ] beside %ld flooding connections: %d of %d CPEs that proved before, %d of %d new ones\n",
              flood.connects.load(), provedOk, cpes, newOk, cpes);
  EXPECT_GE(provedOk, cpes * 9 / 10);
  EXPECT_GE(newOk, cpes * 9 / 10);
  EXPECT_NE(tree.logText().find("TLS handshakes beyond their rate"), std::string::npos);
}

namespace {

// The handshakes a second in all the program measured at its start (its log says).
int handshakesInAll(const std::string& log) {
  const std::string mark = "TLS handshakes taken at ";
  const size_t at = log.find(mark);
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + mark.size());
}

}  // namespace

// A flood of strangers from as many addresses as a botnet has, each coming back in turn: the CPEs that
// proved before keep their sessions (the part of the rate kept for proven places is theirs), and so do
// new ones once the flood's addresses took their first handshakes of the day (and the ones that
// followed), which come ahead of the rest for addresses with none that day, as a new CPE's.
// From 70,000 addresses that round takes minutes (140,000 handshakes at the strangers' half of the rate
// the program measured), so the suite runs the new CPEs beside it only with QARV_HANDSHAKE_LONG=1; the
// policy's model holds them to it every run (platform/http/tests/handshake_admission_test.cpp).
TEST(CwmpHandshakes, ProvenCpesKeepTheirSessionsBesideAFloodFromManyAddresses) {
  const char* longRun = std::getenv("QARV_HANDSHAKE_LONG");
  const bool both = longRun && *longRun == '1';
  struct Case {
    int addresses;
    bool newKept;  // new CPEs are run and keep theirs too
  } cases[] = {{1000, true}, {70000, both}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.addresses) + " flooding addresses");
    TlsCpegate gate("cpegate_handshake_many");
    CpegateTree& tree = gate.tree;
    ASSERT_TRUE(gate.start());
    auto config = [&](const std::string& serial, const std::string& source) { return gate.config(serial, source); };
    const int cpes = 10;
    ASSERT_TRUE(gate.prove("HSM-KNOWN-", "127.0.11", cpes));
    // Addresses of 127.32.0.0/11 in turn, each thread its share, connecting and closing at once.
    const int threads = 8;
    Flood flood;
    for (int t = 0; t < threads; ++t)
      flood.threads.emplace_back([&, t] {
        for (int n = t; !flood.stop; n = (n + threads) % k.addresses) {
          const std::string from = "127." + std::to_string(32 + n / 65536) + "." + std::to_string(n / 256 % 256) +
                                   "." + std::to_string(n % 256);
          const int fd = connectFrom(tree.port, from);
          if (fd >= 0) close(fd);
          ++flood.connects;
        }
      });
    const auto floodBegun = std::chrono::steady_clock::now();
    const double inAll = std::max(1, handshakesInAll(tree.logText()));
    // The round of the flood's first handshakes (two an address), half again.
    const auto loud = std::chrono::milliseconds(k.newKept ? static_cast<int64_t>(1.5 * 2 * k.addresses / (inAll / 2) * 1000) : 0);
    ASSERT_TRUE(qarv::test::waitFor(
        [&] {
          return std::chrono::steady_clock::now() - floodBegun >= loud &&
                 flood.connects.load() >= 2L * k.addresses &&
                 tree.logText().find("TLS handshakes beyond their rate") != std::string::npos;
        },
        k.newKept ? 1800000 : 240000))
        << flood.connects.load() << " flooding connections";
    const long atStart = flood.connects.load();
    const double begunAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodBegun).count();
    int provedOk = 0, newOk = 0;
    std::string firstFault;
    for (int i = 0; i < cpes; ++i) {
      TestCpe known(config("HSM-KNOWN-" + std::to_string(i), "127.0.11." + std::to_string(2 + i)));
      provedOk += known.runSession({"2 PERIODIC"}).ok;
      if (!k.newKept) continue;
      TestCpe fresh(config("HSM-NEW-" + std::to_string(i), "127.0.12." + std::to_string(2 + i)));
      const auto session = fresh.runSession({"0 BOOTSTRAP", "1 BOOT"});
      newOk += session.ok;
      if (!session.ok && firstFault.empty()) firstFault = session.error;
    }
    const long during = flood.connects.load() - atStart;
    flood.end();
    std::printf("[ figures ] beside a flood from %d addresses (%ld connections, %ld during the sessions; %.0f handshakes "
                "a second in all, begun after %.0f s): %d of %d CPEs that proved before, %d of %d new ones\n",
                k.addresses, flood.connects.load(), during, inAll, begunAfter, provedOk, cpes, newOk,
                k.newKept ? cpes : 0);
    EXPECT_GE(provedOk, cpes * 9 / 10);
    if (k.newKept) EXPECT_GE(newOk, cpes * 9 / 10) << "the first that failed: " << firstFault;
  }
}

namespace {

std::string hex(int n) {
  std::ostringstream text;
  text << std::hex << n;
  return text.str();
}

// Whether a line of the log holds both texts.
bool logLineWith(const std::string& log, const std::string& a, const std::string& b) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
  return false;
}

}  // namespace

// A provider's /48 holds thousands of /64s: a flood from a thousand of them is one flood, held to the
// /48's rate, and CPEs elsewhere (IPv4, and IPv6 of another /48) keep their sessions beside it.
TEST(CwmpHandshakes, CpesKeepTheirSessionsBesideAFloodFromTheSixtyFoursOfOneIpv6Block) {
  const std::string floodBlock = "2001:db8:77:", cpeBlock = "2001:db8:78:";
  qarv::test::TestDatabase db("cpegate_handshake_flood6");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  // Hosts seldom route whole IPv6 blocks to themselves: the test then makes a network of its own that
  // does, and the program reaches the database through a relay out of it.
  std::optional<qarv::test::OwnNetwork> network;
  std::optional<qarv::test::DbProxy> relay;
  if (!reachesLoopbackFrom(floodBlock + "1::2", 3000) || !reachesLoopbackFrom(cpeBlock + "1::2", 3000)) {
    network.emplace(std::vector<std::string>{floodBlock + ":/48", cpeBlock + ":/48"});
    if (!network->ready())
      GTEST_SKIP() << "the host does not route 2001:db8:77::/48 and 2001:db8:78::/48 to itself, and " << network->why()
                   << "; as root the test makes a network that does";
    relay.emplace(db.host(), db.port(), network->outer());
    ASSERT_NE(relay->port(), 0);
  }
  CpegateTree tree(db);
  std::string cert;
  // Both families on one socket, as ListenAF=TCPIPv6 with the any address serves them.
  std::map<std::string, std::string> keys = {{"ListenAF", "TCPIPv6"}, {"ListenAddr", "::"}};
  if (relay) {
    keys["DataBaseHost"] = "127.0.0.1";
    keys["DataBasePort"] = std::to_string(relay->port());
  }
  ASSERT_TRUE(startOverTls(tree, cert, keys));
  const std::string v4Url = tree.acsUrl("https");
  const std::string v6Url = "https://[::1]:" + std::to_string(tree.port) + "/acs";
  struct Cpe {
    std::string kind, serial, source, url;
    bool provedBefore;
  };
  std::vector<Cpe> cpes;
  const int each = 10;  // of every kind
  for (int i = 0; i < each; ++i) {
    cpes.push_back({"IPv4, proved before", "HS6-KNOWN4-" + std::to_string(i), "127.0.7." + std::to_string(2 + i),
                    v4Url, true});
    cpes.push_back({"IPv4, new", "HS6-NEW4-" + std::to_string(i), "127.0.8." + std::to_string(2 + i), v4Url, false});
    cpes.push_back({"IPv6, proved before", "HS6-KNOWN6-" + std::to_string(i), cpeBlock + hex(0x100 + i) + "::2",
                    v6Url, true});
    cpes.push_back({"IPv6, new", "HS6-NEW6-" + std::to_string(i), cpeBlock + hex(0x200 + i) + "::2", v6Url, false});
  }
  for (const Cpe& c : cpes) {
    if (!c.provedBefore) continue;
    TestCpe cpe(cpeConfig(c.url, cert, c.serial, c.source));
    ASSERT_TRUE(cpe.runSession({"1 BOOT"}).ok) << c.source;
  }
  // The flood: twice as many threads as the program has polling threads (a quarter of the cores, 2 to
  // 4), each connecting from its share of 1,000 /64s in turn and closing at once, as fast as they go.
  const int sixtyFours = 1000;
  const int threads = 2 * std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 2, 4);
  Flood flood;
  std::atomic<long> failed{0};
  for (int t = 0; t < threads; ++t)
    flood.threads.emplace_back([&, t] {
      std::vector<std::string> sources;
      for (int n = 1 + t; n <= sixtyFours; n += threads) sources.push_back(floodBlock + hex(n) + "::2");
      for (size_t next = 0; !flood.stop; next = (next + 1) % sources.size()) {
        const int fd = connectFrom(tree.port, sources[next]);
        if (fd >= 0)
          close(fd);
        else
          ++failed;
        ++flood.connects;
      }
    });
  // The CPEs begin once the flood is refused handshakes and every /64 of it came twice: each of them
  // alone would still be a quiet place, the /48 is none.
  ASSERT_TRUE(qarv::test::waitFor(
      [&] {
        return flood.connects.load() >= 2 * sixtyFours &&
               logLineWith(tree.logText(), "TLS handshakes beyond their rate", "the connection from " + floodBlock);
      },
      60000))
      << flood.connects.load() << " flooding connections";
  const long atStart = flood.connects.load();
  std::map<std::string, int> kept, run;
  std::map<std::string, std::string> firstFault;
  std::vector<double> sessionMs;
  for (const Cpe& c : cpes) {
    TestCpe cpe(cpeConfig(c.url, cert, c.serial, c.source));
    const auto begun = std::chrono::steady_clock::now();
    const auto session = cpe.runSession(c.provedBefore ? std::vector<std::string>{"2 PERIODIC"}
                                                       : std::vector<std::string>{"0 BOOTSTRAP", "1 BOOT"});
    sessionMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    kept[c.kind] += session.ok;
    ++run[c.kind];
    if (!session.ok && firstFault[c.kind].empty()) firstFault[c.kind] = c.source + ": " + session.error;
  }
  const long during = flood.connects.load() - atStart;
  flood.end();
  std::sort(sessionMs.begin(), sessionMs.end());
  const double p99 = sessionMs[static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sessionMs.size()))) - 1];
  std::printf("[ figures ] %ld flooding connections from %d /64s of %s:/48 by %d threads (%ld during the CPEs' "
              "sessions, %ld not opened); sessions' p99 %.0f ms, median %.0f ms (nearest rank)\n",
              flood.connects.load(), sixtyFours, floodBlock.c_str(), threads, during, failed.load(), p99,
              sessionMs[sessionMs.size() / 2]);
  for (const auto& [kind, count] : run) {
    std::printf("[ figures ] CPEs (%s): %d of %d kept their sessions\n", kind.c_str(), kept[kind], count);
    EXPECT_GE(kept[kind], count * 9 / 10) << kind << ", the first that failed: " << firstFault[kind];
  }
}

namespace {

// A connection from `source` whose handshake the program takes: it waits for the client's hello,
// where one refused is closed at once.
bool handshakeTaken(int port, const std::string& source) {
  const int fd = connectFrom(port, source);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const bool closed = poll(&p, 1, 30) > 0;
  close(fd);
  return !closed;
}

}  // namespace

// Past the strangers' table: once 131,072 addresses took their handshakes of the day, newcomers share
// buckets by their /24, so 40 connections walking fresh addresses of a few /24s spend only those, and
// new CPEs of other /24s keep their sessions (before, they shared one bucket that the crowd kept
// empty, and no new CPE completed a handshake). Filling the table takes minutes (131,072 handshakes at
// a quarter of the rate measured), so it runs with QARV_HANDSHAKE_LONG=1; the model holds the policy to
// it every run (platform/http/tests/handshake_admission_test.cpp).
TEST(CwmpHandshakes, PastTheTablesBoundACrowdWalkingFreshAddressesSpendsOnlyItsPrefixes) {
  const char* longRun = std::getenv("QARV_HANDSHAKE_LONG");
  if (!longRun || *longRun != '1') GTEST_SKIP() << "filling the table takes minutes: QARV_HANDSHAKE_LONG=1 runs it";
  TlsCpegate gate("cpegate_handshake_past");
  CpegateTree& tree = gate.tree;
  ASSERT_TRUE(gate.start());
  // Fresh addresses of 127.64.0.0/10 in order, each tried until its handshake is taken (at most a few
  // times), until the program says its table of strangers' addresses is full.
  const std::string full = "is full of the day's: newcomers share 4096 buckets";
  std::atomic<long> next{0}, taken{0};
  {
    Flood fill;
    for (int t = 0; t < 32; ++t)
      fill.threads.emplace_back([&] {
        for (long n; !fill.stop && (n = next++) < 4194304;) {
          const std::string from = "127." + std::to_string(64 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
                                   std::to_string(n % 256);
          for (int i = 0; i < 20 && !fill.stop; ++i) {
            if (handshakeTaken(tree.port, from)) {
              ++taken;
              break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
      });
    ASSERT_TRUE(qarv::test::waitFor([&] { return tree.logText().find(full) != std::string::npos; }, 3600000))
        << taken.load() << " taken";
  }
  // The crowd: 40 connections, each from the next fresh address of 127.200.0.0/20 (16 /24s).
  Flood crowd;
  for (int t = 0; t < 40; ++t)
    crowd.threads.emplace_back([&, t] {
      for (long n = t; !crowd.stop; n += 40) {
        const int fd = connectFrom(tree.port, "127.200." + std::to_string(n / 254 % 16) + "." + std::to_string(2 + n % 254));
        if (fd >= 0) close(fd);
        ++crowd.connects;
      }
    });
  ASSERT_TRUE(qarv::test::waitFor([&] { return crowd.connects.load() > 20000; }, 120000));
  int newOk = 0;
  std::string firstFault;
  const int cpes = 10;
  for (int i = 0; i < cpes; ++i) {
    TestCpe fresh(gate.config("HSP-NEW-" + std::to_string(i), "127.201." + std::to_string(i) + ".2"));
    const auto session = fresh.runSession({"0 BOOTSTRAP", "1 BOOT"});
    newOk += session.ok;
    if (!session.ok && firstFault.empty()) firstFault = session.error;
  }
  crowd.end();
  std::printf("[ figures ] past the table (%ld addresses taken): beside %ld connections of a crowd from 16 /24s, "
              "%d of %d new CPEs of other /24s kept their sessions\n",
              taken.load(), crowd.connects.load(), newOk, cpes);
  EXPECT_GE(newOk, cpes * 9 / 10) << "the first that failed: " << firstFault;
}
