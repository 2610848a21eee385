// The inventory's device keys as cpegate knows them (inventory_keys.h): the view alone, and the real
// program using it: where no new device is added (AutoAddCPE 1) a key the inventory does not hold is
// not checked (right and wrong passwords answered alike, a session without a device, nothing spent);
// a stored key that never proved is checked where a neighbour spent its address's places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cpegate/inventory_keys.h"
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
bool viewRead(const CpegateTree& tree) {
  return qarv::test::waitFor(
      [&] { return tree.logText().find("the inventory's device keys are read") != std::string::npos; });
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
  tree.cwmpd = kShippedLimits;
  const size_t at = tree.systemParam.find("AutoAddCPE=0");
  ASSERT_NE(at, std::string::npos);
  tree.systemParam.replace(at, 12, "AutoAddCPE=1");
  ASSERT_TRUE(tree.start());
  ASSERT_TRUE(viewRead(tree));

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
        EXPECT_FALSE(cpe.cookie().empty());
        // The session goes on, with nothing to do.
        EXPECT_EQ(statusOf(cpe.post("", "", cpe.cookie())), 204);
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

}  // namespace
