// The data behind the screens run: the one client harness (own MariaDB, the real hub and modules)
// seeded as a working installation would be (device groups and devices, configuration templates,
// deploy and backup tasks, monitors with a day of 5-minute samples, operators in two groups, a
// month of operation log), then client_screens run against it (it inherits the display, e.g.
// Xvfb's from scripts/screens.sh).
//   screens_hub <output folder>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/client/client_bench_hub.h"
#include "platform/toolbelt/base64.h"

using namespace qarv::bench;

namespace {

std::string monthSuffix(time_t t) {
  tm parts{};
  gmtime_r(&t, &parts);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  return text;
}

std::string n(long long v) { return std::to_string(v); }

// The ids of the first devices seeded (1 to count), read apart from t_device: a row that queues work
// for a device moves that device's marker in t_device by a trigger, which may not update a table
// the inserting statement reads.

void seed(MYSQL* db, const std::string& login) {
  const time_t now = std::time(nullptr);
  seedDevices(db, 240, 6);
  sql(db, "UPDATE t_device SET STATUS = IF(ID % 3 = 0, 0, 1), NAME = CONCAT('Branch gateway ', ID)");

  for (int i = 1; i <= 12; ++i)
    sql(db, "INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) VALUES ('Site-NTP-" +
                n(i) + "', " + n(i % 2) + ", 'C:|templates', " + n(now - i * 86400) + ", 'time server of site " +
                n(i) + "')");
  for (int i = 1; i <= 8; ++i) {
    sql(db, "INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, STARTTIME,"
            " ENDTIME, DESCRIPTION, RESULT) VALUES ('rollout-" + n(i) + "', " + n(i % 2) + ", " + n(now - i * 7200) +
                ", 0, 0, '" + login + "', " + n(i % 5) + ", " + n(now - i * 7000) + ", " +
                (i % 5 == 4 ? n(now - i * 6000) : std::string("0")) + ", 'rollout of the week', " +
                n(i % 5 == 4 ? 2 : -1) + ")");
    // Device ids from a sequence: the device tables' triggers update t_device, which the inserting
    // statement therefore must not read.
    sql(db, "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) SELECT " + n(i) +
                ", seq, CASE seq % 3 WHEN 0 THEN -1 WHEN 1 THEN 3 ELSE 2 END FROM seq_1_to_" + n(10 + i * 5));
  }
  // A finished task one of whose devices applied its work while the database refused its row that outcome.
  sql(db, "INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, STARTTIME,"
          " ENDTIME, DESCRIPTION, RESULT) VALUES ('rollout-9', 0, " + n(now - 9 * 7200) + ", 0, 0, '" + login +
              "', 4, " + n(now - 9 * 7000) + ", " + n(now - 9 * 6000) + ", 'rollout of the week', 3)");
  sql(db, "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) SELECT 9, seq, IF(seq = 7, -1, 3)"
          " FROM seq_1_to_12");
  sql(db, "INSERT INTO t_unwritten_outcomes (ROWKIND, TASK_ID, DEVICE_ID, REASON) VALUES (0, 9, 7, 'this row is closed')");
  for (int i = 1; i <= 4; ++i) {
    sql(db, "INSERT INTO t_backup_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, BACKUPDIR, DESCRIPTION, RESULT)"
            " VALUES ('nightly-backup-" + n(i) + "', 0, " + n(now - i * 86400) + ", '" + login + "', " + n(i % 5) +
                ", 'C:|backup', 'configuration of region " + n(i) + "', " + n(i % 3) + ")");
    sql(db, "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) SELECT " + n(i) +
                ", seq, IF(seq % 4 = 0, 2, 3) FROM seq_1_to_20");
  }
  sql(db, "INSERT INTO t_backup_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, BACKUPDIR, DESCRIPTION, RESULT)"
          " VALUES ('nightly-backup-5', 0, " + n(now - 5 * 86400) + ", '" + login +
              "', 4, 'C:|backup', 'configuration of region 5', 3)");
  sql(db, "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) SELECT 5, seq, IF(seq = 3, -1, 3)"
          " FROM seq_1_to_20");
  sql(db, "INSERT INTO t_unwritten_outcomes (ROWKIND, TASK_ID, DEVICE_ID, REASON) VALUES (1, 5, 3, 'this row is closed')");

  // Monitors of 40 devices; a day of samples every 5 minutes, four ports each.
  sql(db, "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS)"
          " SELECT 1 + seq % 12, seq, 300, " + n(now) + ", seq % 2 FROM seq_1_to_40");
  const long long dayStart = (now - 86400) / 300 * 300;
  for (const std::string& month : {monthSuffix(dayStart), monthSuffix(now)}) {
    const std::string table = "t_data_stat" + month;
    sql(db, "CREATE TABLE IF NOT EXISTS " + table +
                " (ID int(11) NOT NULL auto_increment, ITEMTYPE int(11) NOT NULL, DEVICEID int(11) NOT NULL,"
                " TIME bigint(20) NOT NULL, PORTINDEX int(11) NOT NULL, DATA varchar(256) NOT NULL,"
                " PRIMARY KEY (ID), KEY ITEM_TIME (ITEMTYPE, DEVICEID, TIME))");
  }
  for (long long t = dayStart; t <= now; t += 300) {
    const std::string table = "t_data_stat" + monthSuffix(t);
    const long long step = (t - dayStart) / 300;
    // Port states (1 up, 0 down) for the state items, growing byte counters for the others.
    sql(db, "INSERT INTO " + table + " (ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) SELECT m.ITEMTYPE, m.DEVICEID, " +
                n(t) + ", p.seq, IF(m.ITEMTYPE IN (2, 5, 8, 11), IF((p.seq + " + n(step / 24) +
                ") % 4 = 0, '0', '1'), CAST((" + n(step) + " * (1000 + p.seq * 300 + m.DEVICEID * 7)) AS CHAR))"
                " FROM t_data_stat_devices m, seq_1_to_4 p");
  }

  // Operators in two groups.
  sql(db, "INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('Night shift', 1, 'operators of the"
          " night'), ('Auditors', 2, 'looking only')");
  const char* people[] = {"alice.lee", "bo.chen", "carla.diaz", "dev.patel", "emma.jones", "feng.wu"};
  for (int i = 0; i < 6; ++i)
    sql(db, std::string("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD, GROUPID, DESCRIPTION)"
                        " VALUES ('") + people[i] + "', '" + people[i] + "', 1, '" +
                toolbelt::base64Encode("Sample-pass-" + n(i)) + "', " + n(1 + i % 2) + ", 'operator')");

  // A month of operation log, twenty entries a day.
  for (long long t = now - 30 * 86400LL; t <= now; t += 86400 / 20) {
    const std::string table = "t_operate_note" + monthSuffix(t);
    sql(db, "CREATE TABLE IF NOT EXISTS " + table +
                " (ID int(11) NOT NULL auto_increment, OPERATOR varchar(30) NOT NULL default '',"
                " IPADDRESS varchar(50) NOT NULL, MODULEID int(11) NOT NULL default '0', OPERTIME bigint(20) NOT NULL,"
                " OPERDESC varchar(256) NOT NULL, RESULT tinyint(4) NOT NULL default '0',"
                " FAILREASON varchar(512) NOT NULL, PRIMARY KEY (ID))");
    const long long k = (t / (86400 / 20)) % 6;
    sql(db, "INSERT INTO " + table + " (OPERATOR, IPADDRESS, MODULEID, OPERTIME, OPERDESC, RESULT, FAILREASON) VALUES ('" +
                people[k] + "', '192.0.2." + n(10 + k) + "', 4, " + n(t) + ", '" +
                (k % 2 ? "60208;Site-NTP-" + n(1 + k) + ";rollout-" + n(1 + k) + ";"
                       : "60226;fw-gw1000.bin;rollout-" + n(1 + k) + ";") +
                "', " + n(k == 5 ? 0 : 1) + ", '" + (k == 5 ? "the device did not answer" : "") + "')");
  }
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("screens_hub");
  if (argc < 2) {
    std::fprintf(stderr, "usage: screens_hub <output folder>\n");
    return 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).string();
  ClientBenchHub hub("screens", ClientBenchHub::kAllRights);
  seed(hub.db(), hub.login());
  setenv("QARV_SCREENS_HUB", ("127.0.0.1:" + n(hub.port())).c_str(), 1);
  setenv("QARV_SCREENS_LOGIN", hub.login().c_str(), 1);
  setenv("QARV_SCREENS_PASSWORD", hub.password().c_str(), 1);
  const std::string command = "cd '" + std::string(QARV_SCREENS_BIN) + "' && ./client_screens '" + out + "'";
  const int status = std::system(command.c_str());
  cleanUp();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
