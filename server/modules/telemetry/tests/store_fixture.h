#pragma once
// A fresh test database with a datavault pool on it, and the rows the telemetry tests start from.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/datavault/datavault.h"
#include "tests/support/testdb.h"

namespace telemetry::test {

struct DeviceRow {
  int id;
  std::string name;
  std::string productClass;
  std::string oui;
  std::string serial;
  int status = 1;  // 1 online
  std::string ip = "10.0.0.1";
};

class TelemetryDb {
 public:
  TelemetryDb();
  ~TelemetryDb();

  qarv::test::TestDatabase& db() { return *db_; }
  DbPool* pool() { return pool_; }

  void addDevice(const DeviceRow& d);
  void addItem(int itemType, int deviceId, int pollInterval, long long lastTime, int status);
  void addItemObject(int itemType, const std::string& deviceType, int portNum, const std::string& objName);
  // A sample written straight into a month table (created when missing).
  void addSampleRow(const std::string& table, int itemType, int deviceId, long long time, int port,
                    const std::string& data);

 private:
  std::unique_ptr<qarv::test::TestDatabase> db_;
  DbPool* pool_ = nullptr;
};

// A fixture with one pooled connection taken for the test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<TelemetryDb> tdb;
  DbConnection* conn = nullptr;
};

}  // namespace telemetry::test
