// The one look before the per-kind queries of a session: it must never hide work that one of them
// would find, and it says "nothing" for a device whose rows are all done.
#include <gtest/gtest.h>

#include "platform/datavault/datavault.h"
#include "server/cpegate/ports.h"
#include "tests/support/testdb.h"

namespace {

constexpr int kDevice = 7;

class PendingCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                   db.password().c_str());
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override { db_close(pool); }
  int check(int device) {
    DbConnection* conn = db_get_connection(pool);
    int pending = work->anythingPending(conn, device);
    db_free_connection(pool, conn);
    return pending;
  }
  // The Inform's look, in the statement that reads the device.
  int checkWithDevice(const char* serial, int expectedId) {
    DbConnection* conn = db_get_connection(pool);
    TDevice device;
    int pending = -1;
    int found = inventory->queryDeviceAndPending(conn, device, "00AA11", serial, pending);
    db_free_connection(pool, conn);
    if (found != 1 || device.ID != expectedId || device.serialNumber != serial) return -1;
    return pending;
  }

  qarv::test::TestDatabase db{"cpegate_pending"};
  DbPool* pool = nullptr;
  std::unique_ptr<PendingWorkSource> work = makeModuleWorkSource();
  std::unique_ptr<DeviceInventory> inventory = makeModuleInventory();
};

TEST_F(PendingCheck, EachKindOfWorkIsSeenAndFinishedWorkIsNot) {
  struct Case {
    const char* what;
    const char* row;  // inserted for the device
    int expected;     // the kinds seen
    const char* also = nullptr;
  };
  const Case cases[] = {
      {"nothing", nullptr, 0},
      {"deploy pending", "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (1, 7)", kWorkDeploy},
      {"deploy woken in vain",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 2, 1)",
       kWorkDeploy},
      {"deploy failed",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 2, 0)", 0},
      {"deploy done",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)", 0},
      {"backup pending", "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID) VALUES (1, 7)", kWorkBackup},
      {"backup woken in vain",
       "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 2, 1)",
       kWorkBackup},
      {"backup done",
       "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)", 0},
      {"operator RPC pending", "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (7, 'Reboot', '')",
       kWorkOperator},
      {"operator RPC done",
       "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (7, 'Reboot', '', 1)", 0},
      {"ping pending", "INSERT INTO t_device_diagnose (DEVICEID) VALUES (7)", kWorkPing},
      {"ping running", "INSERT INTO t_device_diagnose (DEVICEID, STATUS) VALUES (7, 1)", 0},
      {"monitor item", "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID) VALUES (2, 7)", kWorkMonitor},
      {"deploy and monitor", "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (1, 7)",
       kWorkDeploy | kWorkMonitor, "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID) VALUES (2, 7)"},
      {"monitor item suspended", "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, STATUS) VALUES (2, 7, 1)", 0},
      {"another device's work", "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (8, 'Reboot', '')",
       0},
  };
  db.exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER) VALUES (7, '00AA11', 'SN7'), (8, '00AA11', 'SN8')");
  for (const Case& c : cases) {
    for (const char* table :
         {"t_deploy_devices", "t_backup_devices", "t_rpc_operator", "t_device_diagnose", "t_data_stat_devices"})
      db.exec(std::string("DELETE FROM ") + table);
    if (c.row) db.exec(c.row);
    if (c.also) db.exec(c.also);
    EXPECT_EQ(check(kDevice), c.expected) << c.what;
    EXPECT_EQ(checkWithDevice("SN7", kDevice), c.expected) << c.what << ", read with the device";
  }
}

// What the Inform's read says: pending, and whether the look ran (it did when it marked the device idle).
struct InformRead {
  int pending = -1;
  bool looked = false;
};

TEST_F(PendingCheck, ADeviceFoundIdleIsNotLookedAtUntilWorkIsQueuedForIt) {
  db.exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER) VALUES (7, '00AA11', 'SN7'), (8, '00AA11', 'SN8')");
  // A session's read, and the update that follows it as the Inform makes it.
  auto session = [&] {
    DbConnection* conn = db_get_connection(pool);
    TDevice device;
    InformRead read;
    EXPECT_EQ(inventory->queryDeviceAndPending(conn, device, "00AA11", "SN7", read.pending), 1);
    read.looked = device.markIdleAt >= 0;
    EXPECT_EQ(inventory->updateDevice(conn, device, device), 1);
    db_free_connection(pool, conn);
    return read;
  };
  struct Case {
    const char* what;
    const char* before;  // rows the device already has, none of them pending
    const char* change;
    int expected;
  };
  const Case cases[] = {
      {"deploy queued", nullptr, "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (1, 7)", kWorkDeploy},
      {"deploy run again",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)",
       "UPDATE t_deploy_devices SET FINISH_STATUS = -1", kWorkDeploy},
      {"deploy woken in vain",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)",
       "UPDATE t_deploy_devices SET FINISH_STATUS = 2, WAKE_FAILED = 1", kWorkDeploy},
      {"deploy failed for good",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)",
       "UPDATE t_deploy_devices SET FINISH_STATUS = 2", 0},
      {"backup queued", nullptr, "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID) VALUES (1, 7)", kWorkBackup},
      {"backup run again",
       "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (1, 7, 3, 0)",
       "UPDATE t_backup_devices SET FINISH_STATUS = -1", kWorkBackup},
      {"operator RPC", nullptr, "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (7, 'Reboot', '')",
       kWorkOperator},
      {"operator RPC pending again",
       "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (7, 'Reboot', '', 1)",
       "UPDATE t_rpc_operator SET STATUS = 0", kWorkOperator},
      {"ping", nullptr, "INSERT INTO t_device_diagnose (DEVICEID) VALUES (7)", kWorkPing},
      {"monitor added", nullptr, "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID) VALUES (2, 7)", kWorkMonitor},
      {"monitor resumed", "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, STATUS) VALUES (2, 7, 1)",
       "UPDATE t_data_stat_devices SET STATUS = 0", kWorkMonitor},
      {"suspended monitor's time", "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, STATUS) VALUES (2, 7, 1)",
       "UPDATE t_data_stat_devices SET LASTTIME = 5", 0},
      {"another device's work", nullptr,
       "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (8, 'Reboot', '')", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* table :
         {"t_deploy_devices", "t_backup_devices", "t_rpc_operator", "t_device_diagnose", "t_data_stat_devices"})
      db.exec(std::string("DELETE FROM ") + table);
    db.exec("UPDATE t_device SET IDLESEQ = -1");
    if (c.before) db.exec(c.before);
    InformRead first = session();
    EXPECT_EQ(first.pending, 0);
    EXPECT_TRUE(first.looked) << "a device never found idle is looked at";
    InformRead second = session();
    EXPECT_EQ(second.pending, 0);
    EXPECT_FALSE(second.looked) << "nothing was queued since";
    db.exec(c.change);
    InformRead after = session();
    EXPECT_EQ(after.pending, c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(session().pending, c.expected) << "work still queued keeps the device from being marked idle";
    } else {
      EXPECT_FALSE(after.looked);
    }
  }
}

TEST_F(PendingCheck, AnUnregisteredDeviceIsNeverToldNothing) {
  EXPECT_EQ(check(0), kWorkAny);
  DbConnection* conn = db_get_connection(pool);
  TDevice device;
  int pending = 0;
  EXPECT_EQ(inventory->queryDeviceAndPending(conn, device, "00AA11", "unknown", pending), 0);
  EXPECT_EQ(pending, kWorkAny);
  db_free_connection(pool, conn);
}

}  // namespace
