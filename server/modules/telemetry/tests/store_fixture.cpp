/*
 * Gives each telemetry test a database of its own, a connection pool on it and helpers that insert
 * rows. The helpers write SQL through the database object's own connection, not through the pool,
 * so a test can add rows while its pooled connection is in use. Setup runs database, pool,
 * connection, and teardown undoes these in reverse.
 */
#include "server/modules/telemetry/tests/store_fixture.h"

namespace telemetry::test {

namespace {

std::string quoted(MYSQL* c, const std::string& s) {
  // Escaping can double each byte and adds a closing null, hence twice the size plus one. The
  // returned length leaves the null out, so a'b gets 7 bytes and is cut to the 4 of a\'b.
  std::string out(s.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(c, out.data(), s.data(), s.size()));
  return "'" + out + "'";
}

}  // namespace

TelemetryDb::TelemetryDb() : db_(std::make_unique<qarv::test::TestDatabase>("telemetry")) {
  db_init(2);
  pool_ = db_open(2, 1, 4, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                  db_->password().c_str());
  // A constructor cannot use the ASSERT macros, so the failure is only recorded here; SetUp then
  // stops on the null pool.
  if (!pool_) ADD_FAILURE() << "db_open failed: " << db_get_last_error(nullptr);
}

TelemetryDb::~TelemetryDb() {
  // The destructor body runs before the members are destroyed, so the pool is closed while the
  // database object still exists.
  if (pool_) db_close(pool_);
}

void TelemetryDb::addDevice(const DeviceRow& d) {
  MYSQL* c = db_->connection();
  db_->exec("INSERT INTO t_device (ID, NAME, PRODUCTCLASS, OUI, SERIALNUMBER, IPADDRESS, STATUS) VALUES (" +
            std::to_string(d.id) + "," + quoted(c, d.name) + "," + quoted(c, d.productClass) + "," + quoted(c, d.oui) +
            "," + quoted(c, d.serial) + "," + quoted(c, d.ip) + "," + std::to_string(d.status) + ")");
}

void TelemetryDb::addItem(int itemType, int deviceId, int pollInterval, long long lastTime, int status) {
  db_->exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
            std::to_string(itemType) + "," + std::to_string(deviceId) + "," + std::to_string(pollInterval) + "," +
            std::to_string(lastTime) + "," + std::to_string(status) + ")");
}

void TelemetryDb::addItemObject(int itemType, const std::string& deviceType, int portNum, const std::string& objName) {
  MYSQL* c = db_->connection();
  db_->exec("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE) VALUES (" +
            std::to_string(itemType) + "," + quoted(c, deviceType) + "," + std::to_string(portNum) +
            ",'GetParameterValues'," + quoted(c, objName) + ",'int')");
}

void TelemetryDb::addSampleRow(const std::string& table, int itemType, int deviceId, long long time, int port,
                               const std::string& data) {
  // The first row for a month creates its table and later rows join it. ID is left to the
  // database, so it follows insertion order within one table.
  db_->exec("CREATE TABLE IF NOT EXISTS " + table +
            " (ID int NOT NULL auto_increment, ITEMTYPE int NOT NULL, DEVICEID int NOT NULL, TIME bigint NOT NULL,"
            " PORTINDEX int NOT NULL, DATA varchar(256) NOT NULL, PRIMARY KEY (ID))");
  db_->exec("INSERT INTO " + table + " (ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) VALUES (" +
            std::to_string(itemType) + "," + std::to_string(deviceId) + "," + std::to_string(time) + "," +
            std::to_string(port) + "," + quoted(db_->connection(), data) + ")");
}

void StoreTest::SetUp() {
  tdb = std::make_unique<TelemetryDb>();
  ASSERT_NE(tdb->pool(), nullptr);
  conn = db_get_connection(tdb->pool());
  ASSERT_NE(conn, nullptr);
}

void StoreTest::TearDown() {
  // TearDown also runs after a failed SetUp, when conn may still be null. The connection must go
  // back before reset() closes its pool.
  if (conn) db_free_connection(tdb->pool(), conn);
  tdb.reset();
}

}  // namespace telemetry::test
