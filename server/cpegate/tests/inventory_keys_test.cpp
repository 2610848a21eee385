// The inventory's device keys as cpegate knows them (inventory_keys.h): the view alone, and the real
// program using it: where no new device is added (AutoAddCPE 1) a key the inventory does not hold is
// not checked (right and wrong passwords answered alike, a session without a device, nothing spent);
// a stored key that never proved is checked where a neighbour spent its address's places.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/session_store.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using cpegate::InventoryKeys;
using qarv::test::heavyInform;
using qarv::test::statusOf;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

InventoryKeys::Row rowOf(const std::string& key, int userId = 0, bool proved = false) {
  return {InventoryKeys::hashOf(key), userId, proved};
}

// What the view tells of each key, as the policy asks it.
TEST(InventoryKeys, TellsStoredUnprovedAndUnknownKeysApart) {
  InventoryKeys keys;
  // Never read: every key counts as stored and is checked as before, without an allowance.
  keys.setAddsNew(false);
  EXPECT_FALSE(keys.unchecked("OUI-NEVER-READ"));
  EXPECT_EQ(keys.allowanceOf("OUI-NEVER-READ", 1), 0u);

  keys.replace({rowOf("OUI-FREE"), rowOf("OUI-OWN", 1), rowOf("OUI-OTHERS", 2), rowOf("OUI-PROVED", 0, true)},
               keys.sequence());
  struct Case {
    const char* key;
    bool unchecked;  // where no new device is added
    bool allowance;  // for user 1
  } cases[] = {
      {"OUI-FREE", false, true},   {"OUI-OWN", false, true},  {"OUI-OTHERS", false, false},
      {"OUI-PROVED", false, false}, {"OUI-UNKNOWN", true, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(keys.unchecked(c.key), c.unchecked);
    EXPECT_EQ(keys.allowanceOf(c.key, 1) != 0, c.allowance);
  }
  // Where new devices are added, nothing goes unchecked.
  keys.setAddsNew(true);
  EXPECT_FALSE(keys.unchecked("OUI-UNKNOWN"));
  keys.setAddsNew(false);

  // What this process stores or sees prove counts at once, and stays through the next reads.
  keys.stored("OUI-NEW", 0);
  keys.proved("OUI-FREE");
  EXPECT_FALSE(keys.unchecked("OUI-NEW"));
  EXPECT_EQ(keys.allowanceOf("OUI-FREE", 1), 0u);
  keys.add({rowOf("OUI-ADDED")});
  EXPECT_FALSE(keys.unchecked("OUI-ADDED"));
  EXPECT_FALSE(keys.unchecked("OUI-NEW"));
  EXPECT_EQ(keys.allowanceOf("OUI-FREE", 1), 0u);
  EXPECT_EQ(keys.size(), 6u);

  // A whole read drops what it no longer finds (a deleted device), but not what was noted while it ran.
  const uint64_t began = keys.sequence();
  keys.stored("OUI-DURING", 0);
  keys.replace({rowOf("OUI-FREE")}, began);
  EXPECT_TRUE(keys.unchecked("OUI-ADDED"));
  EXPECT_TRUE(keys.unchecked("OUI-NEW"));
  EXPECT_FALSE(keys.unchecked("OUI-DURING"));
  EXPECT_EQ(keys.size(), 2u);
}

// Threads noting one key at once (its proof, and its store under a user, as two sessions of one CPE
// may) keep both facts, while reads fold what was noted into new snapshots beside them.
TEST(InventoryKeys, KeysNotedByThreadsAtOnceKeepEveryProof) {
  InventoryKeys keys;
  keys.setAddsNew(false);
  std::vector<InventoryKeys::Row> stored;
  constexpr int kKeys = 5000;
  constexpr int kThreads = 4;  // half prove, half store
  for (int i = 0; i < kKeys; ++i) stored.push_back(rowOf("OUI-RACE-" + std::to_string(i)));
  keys.replace(stored, keys.sequence());
  std::atomic<int> arrived{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> noters;
  for (int t = 0; t < kThreads; ++t)
    noters.emplace_back([&, t] {
      // Each key in turn, all threads at it together, so that their notes meet.
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "OUI-RACE-" + std::to_string(i);
        arrived.fetch_add(1);
        while (arrived.load() < kThreads * (i + 1)) std::this_thread::yield();
        if (t % 2)
          keys.proved(key);
        else
          keys.stored(key, 1 + t);
      }
    });
  std::thread folder([&] {
    while (!done) keys.add({});
  });
  for (std::thread& t : noters) t.join();
  done = true;
  folder.join();
  int lost = 0;
  for (int i = 0; i < kKeys; ++i) lost += keys.allowanceOf("OUI-RACE-" + std::to_string(i), 1) != 0;
  EXPECT_EQ(lost, 0) << "proofs lost of " << kKeys;
}

void withUser(qarv::test::TestDatabase& db) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
}
// A device the inventory holds (an operator's import): bound to no user, never proved.
void storeDevice(qarv::test::TestDatabase& db, const std::string& serial) {
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) VALUES ('00AABB-" + serial + "', '00AABB', '" + serial + "')");
}
std::string informOf(const std::string& serial) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  return TestCpe(config).informEnvelope({"1 BOOT"});
}
void setAutoAdd(CpegateTree& tree, int value) {
  const size_t at = tree.systemParam.find("AutoAddCPE=0");
  ASSERT_NE(at, std::string::npos);
  tree.systemParam.replace(at, 12, "AutoAddCPE=" + std::to_string(value));
}
bool viewRead(const CpegateTree& tree) {
  return qarv::test::waitFor(
      [&] { return tree.logText().find("the inventory's device keys are read") != std::string::npos; });
}

// cpegate at the shipped limits where no new device is added (AutoAddCPE 1), its view of the
// inventory read.
bool startWithoutNewDevices(CpegateTree& tree) {
  tree.cwmpd = kShippedLimits;
  setAutoAdd(tree, 1);
  return tree.start() && viewRead(tree);
}

// AutoAddCPE 1: a CPE whose key the inventory does not hold gets its InformResponse and a session
// without a device, whatever its password (the same answer for the right one and a wrong one, bodies
// within one look and beyond; beyond a stranger's bound, 413 alike), and nothing is spent: the address's
// places are whole afterwards. A second Inform in such a session naming a stored device is challenged
// and touches nothing of it.
TEST(CwmpInventoryKeys, AKeyTheInventoryDoesNotHoldIsNotCheckedWhereNoNewDeviceIsAdded) {
  qarv::test::TestDatabase db("cpegate_inventory_unchecked");
  withUser(db);
  storeDevice(db, "IK-STORED");
  CpegateTree tree(db);
  ASSERT_TRUE(startWithoutNewDevices(tree));

  struct Body {
    const char* name;
    int parameters;  // 0: within one look
    int status;
  } bodies[] = {{"within one look", 0, 200}, {"12 KB", 100, 200}, {"1.4 MB", 14000, 413}};
  int serial = 0;
  for (const Body& b : bodies) {
    SCOPED_TRACE(b.name);
    std::string answers[2];
    for (int right = 0; right < 2; ++right) {
      const std::string key = "IK-UNKNOWN-" + std::to_string(++serial);
      const std::string inform = b.parameters ? heavyInform(informOf(key), b.parameters, 100) : informOf(key);
      RawCpe cpe(tree.port, "127.0.0.2");
      ASSERT_EQ(statusOf(cpe.post(informOf(key))), 401);  // the challenge, before any check
      const std::string answer = cpe.post(inform, cpe.digest("acsuser", right ? "pw1" : "nope", 1));
      EXPECT_EQ(statusOf(answer), b.status) << answer.substr(0, 300);
      EXPECT_EQ(answer.find("InformResponse") != std::string::npos, b.status == 200);
      if (b.status == 200) {
        // A session with no work takes no place in the store: no cookie; it goes on on its connection,
        // with nothing to do.
        EXPECT_TRUE(cpe.cookie().empty());
        EXPECT_EQ(statusOf(cpe.post("")), 204);
      }
      answers[right] = std::to_string(statusOf(answer)) + (cpe.cookie().empty() ? "" : " with a cookie");
    }
    EXPECT_EQ(answers[0], answers[1]) << "right and wrong answered alike";
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER LIKE 'IK-UNKNOWN-%'"), "0");

  // More wrong passwords than the address's 5 places, none of them checked.
  for (int i = 0; i < 8; ++i) {
    RawCpe cpe(tree.port, "127.0.0.2");
    ASSERT_EQ(statusOf(cpe.post(informOf("IK-MORE"))), 401);
    EXPECT_EQ(statusOf(cpe.post(informOf("IK-MORE-" + std::to_string(i)), cpe.digest("acsuser", "nope", 1))), 200);
  }

  // Within such a session an Inform of a stored device is challenged afresh; the device keeps its row.
  {
    RawCpe cpe(tree.port, "127.0.0.2");
    ASSERT_EQ(statusOf(cpe.post(informOf("IK-UNKNOWN-STALE"))), 401);
    ASSERT_EQ(statusOf(cpe.post(informOf("IK-UNKNOWN-STALE"), cpe.digest("acsuser", "pw1", 1))), 200);
    EXPECT_EQ(statusOf(cpe.post(informOf("IK-STORED"), cpe.digest("acsuser", "pw1", 2))), 401);
  }
  EXPECT_EQ(db.scalar("SELECT CONCAT(LASTUPDATETIME, ' ', AUTHUSERID) FROM t_device WHERE SERIALNUMBER = 'IK-STORED'"),
            "0 0");

  // The address's places are whole: the stored key's own failure, then one of the places, each
  // answered as a failure (401), never as a held address (503); its right password proves.
  for (int i = 0; i < 2; ++i) {
    RawCpe cpe(tree.port, "127.0.0.2");
    ASSERT_EQ(statusOf(cpe.post(informOf("IK-STORED"))), 401);
    EXPECT_EQ(statusOf(cpe.post(informOf("IK-STORED"), cpe.digest("acsuser", "nope", 1))), 401) << "failure " << i;
  }
  RawCpe proving(tree.port, "127.0.0.2");
  EXPECT_EQ(proving.prove(informOf("IK-STORED"), "acsuser", "pw1"), 200);
  EXPECT_NE(db.scalar("SELECT AUTHUSERID FROM t_device WHERE SERIALNUMBER = 'IK-STORED'"), "0");
}

// A neighbour at an address spends its 5 places with made-up keys: stored CPEs that never proved are
// checked there all the same (and keep their sessions), unless the neighbour named their key first (its
// allowance then spent: the README's exception); a new CPE the inventory does not hold is withheld there.
TEST(CwmpInventoryKeys, AStoredCpeThatNeverProvedIsCheckedWhereANeighbourSpentTheAddresssPlaces) {
  qarv::test::TestDatabase db("cpegate_inventory_allowance");
  withUser(db);
  storeDevice(db, "IK-NAT-1");
  storeDevice(db, "IK-NAT-2");
  CpegateTree tree(db);
  tree.cwmpd = kShippedLimits;
  ASSERT_TRUE(tree.start());
  ASSERT_TRUE(viewRead(tree));
  const std::string nat = "127.0.0.3";
  auto guess = [&](const std::string& key) {
    RawCpe cpe(tree.port, nat);
    if (statusOf(cpe.post(informOf(key))) != 401) return 0;
    return statusOf(cpe.post(informOf(key), cpe.digest("acsuser", "nope", 1)));
  };
  int failures = 0;
  while (failures < 10 && guess("IK-GUESS-" + std::to_string(failures)) == 401) ++failures;
  ASSERT_EQ(failures, 5) << "the address's places";
  EXPECT_EQ(guess("IK-GUESS-AGAIN"), 503);
  // The neighbour names one stored key: checked within its allowance, answered as held addresses are.
  EXPECT_EQ(guess("IK-NAT-2"), 503);

  struct Case {
    const char* serial;
    int status;
  } cases[] = {{"IK-NAT-1", 200}, {"IK-NAT-2", 503}, {"IK-NEW-1", 503}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    RawCpe cpe(tree.port, nat);
    const std::string answer = cpe.proveAnswer(informOf(c.serial), "acsuser", "pw1");
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
    if (c.status == 200) {
      EXPECT_NE(answer.find("InformResponse"), std::string::npos);
      // Its session goes on: the wake pair set on a boot, or its end.
      const int next = statusOf(cpe.post("", "", cpe.cookie()));
      EXPECT_TRUE(next == 200 || next == 204) << next;
    }
  }
  EXPECT_NE(db.scalar("SELECT AUTHUSERID FROM t_device WHERE SERIALNUMBER = 'IK-NAT-1'"), "0");
  EXPECT_EQ(db.scalar("SELECT AUTHUSERID FROM t_device WHERE SERIALNUMBER = 'IK-NAT-2'"), "0");
}

// A proven CPE's session: its Inform proved from `from`, then its continuation on a new connection with
// the cookie (the wake pair set on a boot, or its end). "served" when both were, else what came.
std::string provenSession(const CpegateTree& tree, const std::string& from, const std::string& serial) {
  RawCpe first(tree.port, from);
  const int proved = first.prove(informOf(serial), "acsuser", "pw1");
  if (proved != 200 || first.cookie().empty()) return std::to_string(proved) + " without a cookie";
  RawCpe next(tree.port, from);
  const int went = statusOf(next.post("", "", first.cookie()));
  return went == 200 || went == 204 ? "served" : "200, then " + std::to_string(went) + " on the cookie";
}

// Unchecked sessions (AutoAddCPE 1, keys the inventory does not hold, any password) from 100 addresses,
// more of them than the session store holds: none takes a place in the store (no cookie), and a proven
// CPE keeps its cookie and continues on a new connection throughout.
TEST(CwmpInventoryKeys, UncheckedSessionsDoNotFillTheSessionStore) {
  qarv::test::TestDatabase db("cpegate_inventory_store");
  withUser(db);
  storeDevice(db, "IK-PROVEN");
  CpegateTree tree(db);
  ASSERT_TRUE(startWithoutNewDevices(tree));
  ASSERT_EQ(provenSession(tree, "127.0.0.2", "IK-PROVEN"), "served");
  // Any Digest answer of the scheme will do: an unknown key's credentials are never checked.
  RawCpe asked(tree.port, "127.0.0.3");
  ASSERT_EQ(statusOf(asked.post(informOf("IK-FLOOD-0"))), 401);
  const std::string authorization = asked.digest("acsuser", "anything", 1);
  const long informs = SessionStore::kCapacity + 2000;
  std::atomic<long> next{0}, served{0}, cookies{0}, other{0};
  std::atomic<bool> stop{false};
  std::atomic<int> provenOk{0}, provenFailed{0};
  std::string provenError;
  std::thread beside([&] {
    while (!stop) {
      const std::string got = provenSession(tree, "127.0.0.2", "IK-PROVEN");
      if (got == "served") {
        ++provenOk;
      } else {
        ++provenFailed;
        provenError = got;
      }
    }
  });
  std::vector<std::thread> flood;
  for (int a = 0; a < 100; ++a)
    flood.emplace_back([&, a] {
      const std::string from = "127.1." + std::to_string(a / 200) + "." + std::to_string(2 + a % 200);
      const std::string inform = informOf("IK-FLOOD-" + std::to_string(a));
      for (long i = next++; i < informs; i = next++) {
        RawCpe cpe(tree.port, from);
        const std::string answer = cpe.post(inform, authorization);
        if (statusOf(answer) == 200)
          ++served;
        else
          ++other;
        if (!cpe.cookie().empty()) ++cookies;
      }
    });
  for (std::thread& t : flood) t.join();
  // The proven CPE after the flood, the flood's last sessions still within their time.
  const std::string after = provenSession(tree, "127.0.0.2", "IK-PROVEN");
  stop = true;
  beside.join();
  std::printf("[ figures ] %ld unchecked Informs from 100 addresses: %ld served, %ld with a cookie; the proven CPE"
              " beside: %d of %d sessions\n",
              informs, served.load(), cookies.load(), provenOk.load(), provenOk.load() + provenFailed.load());
  EXPECT_EQ(served, informs);
  EXPECT_EQ(cookies, 0);
  EXPECT_EQ(after, "served");
  EXPECT_EQ(provenFailed, 0) << provenError;
  EXPECT_GT(provenOk, 0);
  EXPECT_EQ(tree.logText().find("the session store"), std::string::npos);
}

// A second user's right pair at one address naming 1,000 stored devices that never proved: their
// first bindings count as registrations from the address (NewDevicesPerMinute, here 20), said in the
// operation log once a minute, whether or not new devices are added; the real CPEs with the fleet's
// pair then take their devices.
TEST(CwmpInventoryKeys, AnotherUsersPairBindsNoMoreStoredDevicesThanTheRegistrationBound) {
  for (int autoAdd : {0, 1}) {
    SCOPED_TRACE("AutoAddCPE " + std::to_string(autoAdd));
    qarv::test::TestDatabase db("cpegate_inventory_claims");
    withUser(db);
    db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
    constexpr int kStored = 1000;
    std::string rows;
    for (int i = 0; i < kStored; ++i)
      rows += std::string(rows.empty() ? "" : ",") + "('00AABB-IK-CLAIM-" + std::to_string(i) + "', '00AABB', 'IK-CLAIM-" +
              std::to_string(i) + "')";
    db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) VALUES " + rows);
    db.exec("COMMIT");
    CpegateTree tree(db);
    tree.cwmpd = kShippedLimits;
    tree.cwmpd["NewDevicesPerMinute"] = "20";
    setAutoAdd(tree, autoAdd);
    ASSERT_TRUE(tree.start());
    ASSERT_TRUE(viewRead(tree));
    const std::string claimer = "127.2.0.2";
    std::atomic<int> next{0}, bound{0}, retried{0}, other{0};
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = next++; i < kStored; i = next++) {
          RawCpe cpe(tree.port, claimer);
          const std::string answer = cpe.proveAnswer(informOf("IK-CLAIM-" + std::to_string(i)), "other", "pw2");
          if (answer.find("InformResponse") != std::string::npos)
            ++bound;
          else if (answer.find("<FaultCode>8005</FaultCode>") != std::string::npos)
            ++retried;
          else
            ++other;
        }
      });
    for (std::thread& t : threads) t.join();
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60;
    const std::string otherId = db.scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'other'");
    const long claimed = std::stol(db.scalar("SELECT COUNT(*) FROM t_device WHERE AUTHUSERID = " + otherId));
    std::printf("[ figures ] AutoAddCPE %d: another user's pair named %d stored keys from one address in %.2f"
                " minutes: %ld bound, %d asked to retry, %d other\n",
                autoAdd, kStored, minutes, claimed, retried.load(), other.load());
    EXPECT_EQ(other, 0);
    EXPECT_EQ(claimed, bound);
    EXPECT_GE(claimed, 20);
    EXPECT_LE(claimed, 20 + static_cast<long>(20 * minutes) + 1) << "the bound of an address: 20 a minute";
    // The operation log: one row of the bindings a minute from the address, and one of the bound's.
    const std::string rowsOf = "SELECT * FROM " + GOperLog::tableNameFor(std::time(nullptr)) + " WHERE IPADDRESS = '" +
                               claimer + "' AND OPERDESC LIKE ";
    const long bindRows = db.rowCount(rowsOf + "'63486;%'") + db.rowCount(rowsOf + "'63493;%'");
    EXPECT_GE(bindRows, 1);
    EXPECT_LE(bindRows, 2 + static_cast<long>(minutes));
    EXPECT_GE(db.rowCount(rowsOf + "'63488;%'"), 1) << "the bound's row";
    EXPECT_LE(db.rowCount(rowsOf + "'63488;%'"), 2 + static_cast<long>(minutes));
    // Real CPEs with the fleet's pair, each at its own address: the devices not claimed take their user.
    int served = 0, tried = 0;
    for (int i = 0; i < kStored && tried < 10; ++i) {
      const std::string serial = "IK-CLAIM-" + std::to_string(i);
      if (db.scalar("SELECT AUTHUSERID FROM t_device WHERE SERIALNUMBER = '" + serial + "'") != "0") continue;
      ++tried;
      RawCpe cpe(tree.port, "127.3.0." + std::to_string(2 + i % 250));
      served += cpe.proveAnswer(informOf(serial), "acsuser", "pw1").find("InformResponse") != std::string::npos;
    }
    EXPECT_EQ(tried, 10);
    EXPECT_EQ(served, 10) << "the fleet's CPEs take their devices, each from its address";
  }
}

}  // namespace
