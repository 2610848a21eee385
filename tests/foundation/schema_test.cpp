// The private test server and the schema: every table loads, and values survive a round trip.
#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/toolbelt/utf8text.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using qarv::test::TestDatabase;

namespace {

std::string schemaText() {
  std::ifstream in(qarv::test::sourceDir() + "/db/schema.sql");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tableCount(TestDatabase& db) {
  return db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=DATABASE()");
}

// A prepared statement that closes itself; failures name the statement and the server's error.
class Stmt {
 public:
  Stmt(MYSQL* c, const std::string& sql) : s_(mysql_stmt_init(c)) {
    if (mysql_stmt_prepare(s_, sql.data(), sql.size()) != 0) ADD_FAILURE() << sql << ": " << mysql_stmt_error(s_);
  }
  ~Stmt() { mysql_stmt_close(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  MYSQL_STMT* get() { return s_; }

 private:
  MYSQL_STMT* s_;
};

MYSQL_BIND textParam(const std::string& s, unsigned long& len) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  len = s.size();
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(s.data());
  b.buffer_length = len;
  b.length = &len;
  return b;
}

MYSQL_BIND intParam(long long& v) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = &v;
  return b;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

int codePoints(const std::string& s) { return static_cast<int>(toolbelt::utf8Chars(s)); }

}  // namespace

TEST(Schema, LoadsTwiceIntoOneDatabase) {
  TestDatabase db("schema");
  std::string before = tableCount(db);
  EXPECT_NE("0", before);
  db.exec("INSERT INTO t_deploy_task (NAME) VALUES ('kept')");
  // Set-up loads the schema again on every start: the second load neither fails nor touches data.
  db.exec(schemaText());
  EXPECT_EQ(before, tableCount(db));
  EXPECT_EQ(1, db.rowCount("SELECT ID FROM t_deploy_task WHERE NAME='kept'"));
}

// A database made when access lists held only IPv4: set-up's next load widens the range columns
// for IPv6 texts, and the rows read as before.
TEST(Schema, AnOlderDatabaseTakesIpv6AccessRangesAndKeepsItsRows) {
  TestDatabase db("schema_access");
  db.exec("ALTER TABLE t_access_list MODIFY STARTIP VARCHAR(15) NOT NULL, MODIFY ENDIP VARCHAR(15) NOT NULL");
  db.exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP, TYPE) VALUES ('office', '192.168.100.100', "
          "'192.168.100.200', 1)");
  db.exec(schemaText());
  EXPECT_EQ("192.168.100.100|192.168.100.200|1",
            db.scalar("SELECT CONCAT_WS('|', STARTIP, ENDIP, TYPE) FROM t_access_list WHERE NAME = 'office'"));
  const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  db.exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP) VALUES ('v6', '" + longest + "', '" + longest + "')");
  EXPECT_EQ(longest, db.scalar("SELECT ENDIP FROM t_access_list WHERE NAME = 'v6'"));
}

// A database made before task rows kept the CPE's fault and operations their log record, before kept
// proofs named their user, or before device records, CPE users and access lists had a change counter:
// the next load adds the columns, empty (a proof nobody's), and the rows stay.
TEST(Schema, AnOlderDatabaseTakesTheColumnsAddedSinceAndKeepsItsRows) {
  TestDatabase db("schema_faults");
  struct Case {
    const char* table;
    const char* dropped;  // the columns the older database lacks
    const char* row;      // an INSERT of the older columns
    const char* read;     // the new columns of that row after the load
    const char* expected;
  };
  const Case cases[] = {
      {"t_deploy_devices", "DROP COLUMN FAULTCODE, DROP COLUMN FAULTSTRING, DROP COLUMN LINESAPPLIED, DROP COLUMN LINECOUNT",
       "INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (5, 6, 2)",
       "SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING, LINESAPPLIED, LINECOUNT) FROM t_deploy_devices "
       "WHERE DEVICE_ID = 6",
       "2|0||0|0"},
      {"t_backup_devices", "DROP COLUMN FAULTCODE, DROP COLUMN FAULTSTRING, DROP COLUMN LINESAPPLIED, DROP COLUMN LINECOUNT",
       "INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (5, 6, 2)",
       "SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING, LINESAPPLIED, LINECOUNT) FROM t_backup_devices "
       "WHERE DEVICE_ID = 6",
       "2|0||0|0"},
      {"t_rpc_operator", "DROP COLUMN OPERLOGID, DROP COLUMN OPERLOGTIME",
       "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (6, 'Reboot', '', 2)",
       "SELECT CONCAT_WS('|', STATUS, OPERLOGID, OPERLOGTIME) FROM t_rpc_operator WHERE DEVICEID = 6", "2|0|0"},
      {"t_device", "DROP COLUMN MODIFYSEQ, DROP COLUMN MODIFIER, DROP COLUMN MODIFYTIME",
       "INSERT INTO t_device (NAME, OUI, SERIALNUMBER, REMARKS) VALUES ('old', '00AABB', 'S1', 'desk')",
       "SELECT CONCAT_WS('|', REMARKS, MODIFYSEQ, MODIFIER, MODIFYTIME) FROM t_device WHERE NAME = 'old'", "desk|0||0"},
      {"t_device_auth_user", "DROP COLUMN MODIFYSEQ, DROP COLUMN MODIFIER, DROP COLUMN MODIFYTIME",
       "INSERT INTO t_device_auth_user (USERNAME, DESCRIPTION) VALUES ('cpe', 'lab')",
       "SELECT CONCAT_WS('|', DESCRIPTION, MODIFYSEQ, MODIFIER, MODIFYTIME) FROM t_device_auth_user", "lab|0||0"},
      {"t_access_list", "DROP COLUMN MODIFYSEQ, DROP COLUMN MODIFIER, DROP COLUMN MODIFYTIME",
       "INSERT INTO t_access_list (NAME, STARTIP, ENDIP) VALUES ('office', '10.0.0.1', '10.0.0.9')",
       "SELECT CONCAT_WS('|', ENDIP, MODIFYSEQ, MODIFIER, MODIFYTIME) FROM t_access_list", "10.0.0.9|0||0"},
      // A kept proof made before proofs named their user is nobody's: not the configured pair's (0).
      {"t_cpe_proof", "DROP COLUMN USERID",
       "INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME) VALUES ('00AABB-OLD', '192.0.2.1', 5)",
       "SELECT CONCAT_WS('|', ADDRESS, PROVEDTIME, USERID) FROM t_cpe_proof WHERE DEVICEKEY = '00AABB-OLD'",
       "192.0.2.1|5|-1"},
  };
  for (const Case& c : cases) db.exec(std::string("ALTER TABLE ") + c.table + " " + c.dropped);
  for (const Case& c : cases) db.exec(c.row);
  db.exec(schemaText());
  for (const Case& c : cases) EXPECT_EQ(c.expected, db.scalar(c.read)) << c.table;
  // The device rows are read by position: the added columns come in the order of a new database.
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.columns "
                      "WHERE table_schema=DATABASE() AND table_name='t_deploy_devices'"),
            "DEPLOY_TASK_ID,DEVICE_ID,FINISH_STATUS,WAKE_FAILED,FAULTCODE,FAULTSTRING,LINESAPPLIED,LINECOUNT");
}

// A database made when a device kept one proof row: the next loads key the rows by device and address,
// its rows stay, and a device may then keep a row for each of its addresses.
TEST(Schema, AnOlderDatabaseKeepsItsProofsAndTakesARowAnAddress) {
  TestDatabase db("schema_proofs");
  db.exec("ALTER TABLE t_cpe_proof DROP PRIMARY KEY, ADD PRIMARY KEY (DEVICEKEY)");
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES ('00AABB-OLD-1', '192.0.2.1', 5, 2)");
  db.exec(schemaText());
  db.exec(schemaText());
  EXPECT_EQ("192.0.2.1|5|2",
            db.scalar("SELECT CONCAT_WS('|', ADDRESS, PROVEDTIME, USERID) FROM t_cpe_proof WHERE DEVICEKEY = '00AABB-OLD-1'"));
  EXPECT_EQ("DEVICEKEY,ADDRESS",
            db.scalar("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.KEY_COLUMN_USAGE "
                      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_cpe_proof' AND CONSTRAINT_NAME = 'PRIMARY'"));
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME) VALUES ('00AABB-OLD-1', '198.51.100.7', 6)");
  EXPECT_EQ("2", db.scalar("SELECT COUNT(*) FROM t_cpe_proof WHERE DEVICEKEY = '00AABB-OLD-1'"));
}

// A database that took the proofs' user column when its default was 0 (the configured pair's): at the
// next load its rows of 0 are nobody's (-1) and the default is -1; a later load leaves a configured
// pair's proof kept since as it is, and rows of users as they are.
TEST(Schema, AnUpgradedDatabasesProofsOfUserZeroBecomeNobodys) {
  TestDatabase db("schema_proof_users");
  db.exec("ALTER TABLE t_cpe_proof DROP COLUMN USERID");
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME) VALUES ('00AABB-OLD-1', '192.0.2.1', 5)");
  // The last round's upgrade: the column added with 0 for the rows before it.
  db.exec("ALTER TABLE t_cpe_proof ADD COLUMN USERID INT NOT NULL DEFAULT 0");
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES ('00AABB-USER-2', '192.0.2.2', 6, 2)");
  db.exec(schemaText());
  const std::string read = "SELECT GROUP_CONCAT(DEVICEKEY, '=', USERID ORDER BY DEVICEKEY) FROM t_cpe_proof";
  EXPECT_EQ("00AABB-OLD-1=-1,00AABB-USER-2=2", db.scalar(read));
  EXPECT_EQ("-1", db.scalar("SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()"
                            " AND TABLE_NAME = 't_cpe_proof' AND COLUMN_NAME = 'USERID'"));
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES ('00AABB-PAIR-3', '192.0.2.3', 7, 0)");
  db.exec(schemaText());
  EXPECT_EQ("00AABB-OLD-1=-1,00AABB-PAIR-3=0,00AABB-USER-2=2", db.scalar(read));
}

// A new device's inform interval of a database made when it was 60 s by default (or set outside what a
// device takes) comes into the range of the System Parameters form at the next load; one within stays.
TEST(Schema, AnOlderDatabasesInformIntervalComesIntoTheFormsRange) {
  TestDatabase db("schema_inform");
  for (auto [stored, loaded] : {std::pair{"60", "90"}, {"1", "90"}, {"90", "90"}, {"300", "300"}, {"65535", "65535"},
                                {"86400", "65535"}}) {
    SCOPED_TRACE(stored);
    db.exec(std::string("UPDATE t_system_param SET CYCLENOTIFYTIME = ") + stored + " WHERE ID = 1");
    db.exec(schemaText());
    EXPECT_EQ(loaded, db.scalar("SELECT CYCLENOTIFYTIME FROM t_system_param WHERE ID = 1"));
  }
}

// Device keys compare byte by byte, as the endpoint's memory compares them, also in a database made when
// they compared without letter case or accents: the next load makes them so and the rows stay.
TEST(Schema, DeviceKeysDifferingInCaseOrAccentAreTwoDevices) {
  TestDatabase db("schema_device_key");
  db.exec("ALTER TABLE t_device MODIFY OUI VARCHAR(64) COLLATE utf8mb4_general_ci NOT NULL DEFAULT '', "
          "MODIFY SERIALNUMBER VARCHAR(64) COLLATE utf8mb4_general_ci NOT NULL DEFAULT ''");
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) VALUES ('old', '00AABB', 'Ab1')");
  db.exec(schemaText());
  struct Case {
    const char* oui;
    const char* serial;
  } cases[] = {{"00AABB", "aB1"}, {"00aabb", "Ab1"}, {"00AABB", "AB1"}, {"00AABB", "\xC3\xA9"}, {"00AABB", "e"},
               {"00AABB", "E"}};
  for (const Case& c : cases)
    db.exec(std::string("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) VALUES ('new', '") + c.oui + "', '" + c.serial + "')");
  EXPECT_EQ("7", db.scalar("SELECT COUNT(*) FROM t_device"));
  EXPECT_EQ("old", db.scalar("SELECT NAME FROM t_device WHERE OUI = '00AABB' AND SERIALNUMBER = 'Ab1'"));
  EXPECT_EQ("0", db.scalar("SELECT COUNT(*) FROM t_device WHERE OUI = '00AABB' AND SERIALNUMBER = 'ab1'"));
  EXPECT_EQ("1", db.scalar("SELECT COUNT(*) FROM t_device WHERE OUI = '00AABB' AND SERIALNUMBER = 'e'"));
}

TEST(Schema, TextAndTimeRoundTrip) {
  TestDatabase db("roundtrip");
  db.exec("CREATE TABLE rt (ID INT PRIMARY KEY, NAME VARCHAR(64), T BIGINT) CHARACTER SET utf8mb4");
  db.exec("INSERT INTO rt VALUES (1, 'O''B\\\\x 中文', 4102444800)");
  EXPECT_EQ("O'B\\x 中文", db.scalar("SELECT NAME FROM rt WHERE ID=1"));
  // Times after 2038 need 64 bits.
  EXPECT_EQ("4102444800", db.scalar("SELECT T FROM rt WHERE ID=1"));
}

// Readers of these tables fetch whole rows and take the columns by position.
TEST(Schema, ColumnsInTheOrderReadersExpect) {
  TestDatabase db("columns");
  struct Case {
    const char* table;
    const char* columns;
  };
  const Case cases[] = {
      {"t_device_tempalte", "ID,NAME,TYPE,TEMPLATEDIR,CREATETIME,DESCRIPTION,CONTENT,MODIFYSEQ,MODIFIER,MODIFYTIME"},
      {"t_deploy_task",
       "ID,NAME,TYPE,CREATETIME,DISPATCHWAY,DISPATCHTIME,CREATOR,STATUS,STARTTIME,ENDTIME,DESCRIPTION,RESULT,"
       "UNFINISHED,MODIFYSEQ,MODIFIER,MODIFYTIME"},
      {"t_deploy_devices", "DEPLOY_TASK_ID,DEVICE_ID,FINISH_STATUS,WAKE_FAILED,FAULTCODE,FAULTSTRING,LINESAPPLIED,LINECOUNT"},
      {"t_deploy_device_config", "DEPLOY_TASK_ID,DEVICE_TEMPALTE_ID"},
      {"t_deploy_device_software", "DEPLOY_TASK_ID,DEVICE_SOFTWARE_ID"},
      {"t_backup_task",
       "ID,NAME,TYPE,CREATETIME,DISPATCHWAY,DISPATCHTIME,CREATOR,STATUS,BACKUPDIR,STARTTIME,ENDTIME,DESCRIPTION,"
       "RESULT,UNFINISHED,MODIFYSEQ,MODIFIER,MODIFYTIME"},
      {"t_backup_devices", "BACKUP_TASK_ID,DEVICE_ID,FINISH_STATUS,WAKE_FAILED,FAULTCODE,FAULTSTRING,LINESAPPLIED,LINECOUNT"},
      {"t_backup_operator", "OPERATOR,BACKUP_TASK_ID"},
      {"t_device_software",
       "ID,NAME,TYPE,VERSION,SOFTWAREDIR,SIZE,SUITABLE_DEVICE_TYPE,STORAGETIME,MODIFYTIME,DESCRIPTION"},
      {"t_data_stat_devices", "ITEMTYPE,DEVICEID,POLLINTERVAL,LASTTIME,STATUS"},
      {"t_data_statitemobject", "ITEMTYPE,DEVICETYPE,PORTNUM,RPCNAME,OBJNAME,VALUETYPE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.columns, db.scalar(std::string("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                                               "information_schema.columns WHERE table_schema=DATABASE() AND "
                                               "table_name='") +
                                   c.table + "'"))
        << c.table;
}

// Bound parameters in and out of the software library: quote, backslash, Chinese text at the
// column's full width, and times past 2038.
TEST(Schema, SoftwareRowRoundTripWithBoundParameters) {
  TestDatabase db("software");
  MYSQL* c = db.connection();
  const std::string name = "O'Brien\\fw 固件" + repeat("版", 51);
  ASSERT_EQ(64, codePoints(name));  // the column's full width
  const std::string dir = "..|softwarelibrary|" + name;
  const std::string version = repeat("v", 64);
  const std::string suitable = repeat("网关", 128);
  const std::string description = repeat("描", 256);
  long long type = 2, size = 2147483647, storage = 4102444800LL, modify = 2147483648LL;

  {
    Stmt ins(c,
             "INSERT INTO t_device_software (NAME, TYPE, VERSION, SOFTWAREDIR, SIZE, SUITABLE_DEVICE_TYPE, "
             "STORAGETIME, MODIFYTIME, DESCRIPTION) VALUES (?,?,?,?,?,?,?,?,?)");
    unsigned long l[6];
    MYSQL_BIND p[9] = {textParam(name, l[0]),     intParam(type),         textParam(version, l[1]),
                       textParam(dir, l[2]),      intParam(size),         textParam(suitable, l[3]),
                       intParam(storage),         intParam(modify),       textParam(description, l[4])};
    ASSERT_EQ(0, mysql_stmt_bind_param(ins.get(), p)) << mysql_stmt_error(ins.get());
    ASSERT_EQ(0, mysql_stmt_execute(ins.get())) << mysql_stmt_error(ins.get());
  }

  Stmt sel(c, "SELECT ID, NAME, SOFTWAREDIR, DESCRIPTION, STORAGETIME, MODIFYTIME FROM t_device_software WHERE NAME=?");
  unsigned long nameLen;
  MYSQL_BIND key[1] = {textParam(name, nameLen)};
  ASSERT_EQ(0, mysql_stmt_bind_param(sel.get(), key));
  ASSERT_EQ(0, mysql_stmt_execute(sel.get())) << mysql_stmt_error(sel.get());

  long long id = 0, gotStorage = 0, gotModify = 0;
  std::vector<char> gotName(1024), gotDir(1024), gotDesc(2048);
  unsigned long lens[3] = {};
  MYSQL_BIND out[6];
  std::memset(out, 0, sizeof out);
  out[0] = intParam(id);
  char* bufs[3] = {gotName.data(), gotDir.data(), gotDesc.data()};
  size_t sizes[3] = {gotName.size(), gotDir.size(), gotDesc.size()};
  for (int i = 0; i < 3; ++i) {
    out[i + 1].buffer_type = MYSQL_TYPE_STRING;
    out[i + 1].buffer = bufs[i];
    out[i + 1].buffer_length = sizes[i];
    out[i + 1].length = &lens[i];
  }
  out[4] = intParam(gotStorage);
  out[5] = intParam(gotModify);
  ASSERT_EQ(0, mysql_stmt_bind_result(sel.get(), out));
  ASSERT_EQ(0, mysql_stmt_fetch(sel.get()));
  EXPECT_GT(id, 0);
  EXPECT_EQ(name, std::string(gotName.data(), lens[0]));
  EXPECT_EQ(dir, std::string(gotDir.data(), lens[1]));
  EXPECT_EQ(description, std::string(gotDesc.data(), lens[2]));
  EXPECT_EQ(4102444800LL, gotStorage);
  EXPECT_EQ(2147483648LL, gotModify);
  EXPECT_EQ(MYSQL_NO_DATA, mysql_stmt_fetch(sel.get()));
}

// Names and pairs that the stores test before inserting are also kept unique by the database,
// so two concurrent adds cannot both succeed; a different name or pair is still accepted.
TEST(Schema, UniqueKeysRefuseDuplicates) {
  TestDatabase db("unique");
  struct Case {
    const char* table;
    const char* insert;
    const char* other;
  };
  const Case cases[] = {
      {"t_device_tempalte",
       "INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) "
       "VALUES ('Plan', 0, '..|configtemplate|Plan.cfg', 1, '')",
       "INSERT INTO t_device_tempalte (NAME) VALUES ('Plan2')"},
      {"t_deploy_task", "INSERT INTO t_deploy_task (NAME, CREATOR) VALUES ('Nightly', 'admin')",
       "INSERT INTO t_deploy_task (NAME) VALUES ('Nightly2')"},
      {"t_backup_task", "INSERT INTO t_backup_task (NAME, TYPE) VALUES ('Nightly', 0)",
       "INSERT INTO t_backup_task (NAME) VALUES ('Nightly2')"},
      {"t_device_software", "INSERT INTO t_device_software (NAME, SOFTWAREDIR) VALUES ('fw.bin', '..|softwarelibrary|fw.bin')",
       "INSERT INTO t_device_software (NAME) VALUES ('fw2.bin')"},
      {"t_data_stat_devices",
       "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (5, 42, 60, 0, 0)",
       "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID) VALUES (5, 43), (6, 42)"},
  };
  MYSQL* c = db.connection();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    db.exec(k.insert);
    EXPECT_NE(0, mysql_query(c, k.insert));
    EXPECT_EQ(static_cast<unsigned>(ER_DUP_ENTRY), mysql_errno(c)) << mysql_error(c);
    db.exec(k.other);
  }
  EXPECT_EQ("1", db.scalar("SELECT COUNT(*) FROM t_data_stat_devices WHERE ITEMTYPE=5 AND DEVICEID=42"));
  EXPECT_EQ("3", db.scalar("SELECT COUNT(*) FROM t_data_stat_devices"));
  EXPECT_EQ("2", db.scalar("SELECT COUNT(*) FROM t_device_software"));
}

TEST(InstallTree, StagedFolders) {
  for (const char* sub : {"bin", "conf", "language", "images", "help", "datamodel", "configtemplate",
                          "softwarelibrary", "httproot/download", "httproot/upload", "log", "tmp", "run"})
    EXPECT_TRUE(std::filesystem::is_directory(qarv::test::root() + "/" + sub)) << sub;
}
