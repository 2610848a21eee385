// A new device's reads share one statement at each step of its registration (the Inform's, the
// registration's on the proof of its pair): they must give what the separate reads give, and a registration must store and
// push what the separate reads and the stored row's push would.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/secrets.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/support/testdb.h"

namespace {

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                   db.password().c_str());
    ASSERT_NE(pool, nullptr);
    conn = db_get_connection(pool);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    db_free_connection(pool, conn);
    db_close(pool);
  }
  // A new device as an Inform describes it, with texts longer than their columns.
  static TDevice sample(const std::string& serial) {
    TDevice d;
    d.OUI = "00AA11";
    d.serialNumber = serial;
    d.deviceName = "00AA11-" + serial;
    d.manufacturer = "Examplecorp";
    d.productClass = "ExampleBox";
    d.ipAddress = "192.0.2.7";
    d.hardwareVersion = std::string(300, 'h');
    d.softwareVersion = "V2.0";
    d.specificVersion = "1.0";
    // 257 characters: the column keeps 256 of them (it counts characters), whole.
    d.provisioningCode = std::string(255, 'p') + "\xC3\xA9" + "\xC3\xA9";
    d.connectionRequestURL = "http://192.0.2.7:7547/cr";
    d.userName = "cruser";
    d.password = "crpass";
    d.informInterval = 90;
    d.pollInterval = 300;
    d.firstOnlineTime = d.lastUpdateTime = 1766000000;
    d.status = 1;
    d.dataModelRoot = "Device.";
    return d;
  }
  // Every column of the device but its id and key, as stored; the password (protected, a fresh form at
  // each write) as it reads.
  std::string storedColumns(const std::string& serial) {
    const std::string password =
        db.scalar("SELECT PASSWORD FROM t_device WHERE SERIALNUMBER = '" + serial + "'");
    EXPECT_TRUE(toolbelt::isProtectedStored(password)) << serial;
    return db.scalar(
               "SELECT CONCAT_WS('|', MANUFACTURER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, SOFTWAREVERSION,"
               " SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME, LASTUPDATETIME,"
               " STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, REMARKS, GROUPID, RESERVED, DATAMODELROOT,"
               " WORKSEQ, IDLESEQ, REPLACE(NAME, SERIALNUMBER, 'x')) FROM t_device WHERE SERIALNUMBER = '" +
               serial + "'") +
           "|" + toolbelt::secretFromStoredOrClear(password);
  }

  qarv::test::TestDatabase db{"cpegate_registration"};
  DbPool* pool = nullptr;
  DbConnection* conn = nullptr;
  std::unique_ptr<DeviceInventory> inventory = makeModuleInventory();
};

TEST_F(Registration, TheRegistrationStoresAndPushesWhatTheSeparateReadsWould) {
  // Two operators' clients: one may see the devices' passwords, the other may not.
  cpegatetest::PushListener seeing, blind;
  const std::string secret = toolbelt::pushSecretOf("00112233445566778899aabbccddeeff");
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, LOGINIP, LISTENPORT, PUSHSECRET, OPERATORID) VALUES"
          " ('ann', '127.0.0.1', " + std::to_string(seeing.port) + ", '" + secret + "', 1),"
          " ('bob', '127.0.0.1', " + std::to_string(blind.port) + ", '" + secret + "', 2),"
          " ('gone', '127.0.0.1', 1, '" + secret + "', 3)");
  db.exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE LOGINNAME = 'gone'");
  db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (1, 'DEV_DETAIL')");
  db.exec("COMMIT");

  RegistrationReads reads;
  ASSERT_EQ(inventory->readForRegistration(conn, "00AA11", "NEW1", reads), 1);
  EXPECT_EQ(reads.found, 0);
  EXPECT_TRUE(reads.listenersRead);
  EXPECT_EQ(reads.listeners.size(), 2u);  // an ended session hears nothing

  TDevice checked = sample("NEW1");
  std::function<void()> announce;
  ASSERT_EQ(inventory->registerDevice(conn, checked, reads, announce), 1);
  ASSERT_EQ(db_commit(conn), 0);
  ASSERT_TRUE(announce);
  announce();
  const std::string pushedSeeing = seeing.next(5000), pushedBlind = blind.next(5000);
  ASSERT_FALSE(pushedSeeing.empty());
  ASSERT_FALSE(pushedBlind.empty());
  EXPECT_NE(pushedSeeing, pushedBlind);  // the password only for the operator who may see it

  // The push of the row as stored, read on its own: the same bytes.
  std::function<void()> reread = inventory::prepareDeviceNotify(conn, 1, "00AA11", "NEW1");
  db_rollback(conn);
  ASSERT_TRUE(reread);
  reread();
  EXPECT_EQ(seeing.next(5000), pushedSeeing);
  EXPECT_EQ(blind.next(5000), pushedBlind);

  // The row equals that of a device added on its own.
  TDevice direct = sample("OLD1");
  ASSERT_EQ(inventory->addDevice(conn, direct), 1);
  ASSERT_NE(storedColumns("NEW1"), "");
  EXPECT_EQ(storedColumns("NEW1"), storedColumns("OLD1"));
  EXPECT_EQ(db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = 'NEW1'"), std::to_string(checked.ID));

  // Read again, the device is found as stored.
  RegistrationReads again;
  ASSERT_EQ(inventory->readForRegistration(conn, "00AA11", "NEW1", again), 1);
  db_rollback(conn);
  EXPECT_EQ(again.found, 1);
  EXPECT_EQ(again.known.ID, checked.ID);
  EXPECT_EQ(again.known.provisioningCode, checked.provisioningCode);
  EXPECT_EQ(again.known.provisioningCode, std::string(255, 'p') + "\xC3\xA9");
}

// The Inform's reads: the device and its look as queryDeviceAndPending gives them, the users who may
// pass the check, and for a boot whether the device's type is stored.
TEST_F(Registration, TheBootReadGivesTheDeviceTheTypeAndTheUsers) {
  db.exec("INSERT INTO t_device (ID, NAME, OUI, SERIALNUMBER, PRODUCTCLASS) VALUES (1, '00AA11-OLD1', '00AA11',"
          " 'OLD1', 'ExampleBox'), (2, '00AA11-BUSY1', '00AA11', 'BUSY1', 'ExampleBox')");
  db.exec("INSERT INTO t_device_type (NAME) VALUES ('ExampleBox')");
  db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (2, 'Reboot', '')");
  db.exec("COMMIT");
  struct Case {
    const char* serial;
    const char* productClass;
    const char* users;  // rows of t_device_auth_user at the time
    int found;
    bool typeKnown;
    size_t userCount;
  } cases[] = {
      {"NEW1", "ExampleBox", nullptr, 0, true, 0},
      {"NEW2", "OtherBox", nullptr, 0, false, 0},
      {"NEW3", "OtherBox", "('acsuser', 'pw1'), ('second', 'pw2')", 0, false, 2},
      {"OLD1", "ExampleBox", nullptr, 1, true, 2},
      {"BUSY1", "ExampleBox", nullptr, 1, true, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    if (k.users) {
      db.exec(std::string("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ") + k.users);
      db.exec("COMMIT");
    }
    TDevice booted, plain;
    NewDeviceFacts facts;
    int bootPending = -1, plainPending = -1;
    EXPECT_EQ(inventory->queryDeviceForBoot(conn, booted, "00AA11", k.serial, k.productClass, bootPending, facts),
              k.found);
    db_rollback(conn);
    EXPECT_EQ(inventory->queryDeviceAndPending(conn, plain, "00AA11", k.serial, plainPending), k.found);
    db_rollback(conn);
    // Any Inform's read: the device and the users.
    TDevice informed;
    int informedPending = -1;
    std::vector<TCPEAuthParam> users;
    EXPECT_EQ(inventory->queryDeviceAndUsers(conn, informed, "00AA11", k.serial, informedPending, users), k.found);
    db_rollback(conn);
    EXPECT_EQ(users.size(), k.userCount);
    EXPECT_EQ(informed.ID, plain.ID);
    EXPECT_EQ(informed.deviceName, plain.deviceName);
    EXPECT_EQ(informedPending, plainPending);
    EXPECT_TRUE(facts.read);
    EXPECT_EQ(facts.typeKnown, k.typeKnown);
    EXPECT_EQ(facts.users.size(), k.userCount);
    EXPECT_EQ(booted.ID, plain.ID);
    EXPECT_EQ(booted.deviceName, plain.deviceName);
    EXPECT_EQ(booted.markIdleAt, plain.markIdleAt);
    EXPECT_EQ(bootPending, plainPending);
  }
}

}  // namespace
