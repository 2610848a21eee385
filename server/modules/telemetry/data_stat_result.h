#pragma once
// Samples: the values read from devices for their monitor items, one table per calendar month
// (sample_months.h), the month being that of the sample's own TIME.
//
// Every operation runs on the caller's connection and gives 0 at once when it is null.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/telemetry/sample_months.h"

class TDataStatResult {
 public:
  int ID = 0;
  int ITEMTYPE = 0;
  int DEVICEID = 0;
  int TIME = 0;  // seconds since 1970-01-01 UTC
  int PORTINDEX = 0;
  std::string DATA;  // up to 256 bytes

  // Stores the sample in the table of its month (created when missing) and moves the monitor
  // item's LASTTIME to the sample's TIME. 1 stored, 0 not. ID is not read back.
  int addDataStatResult(DbConnection* conn) const;
  // Sets TIME and DATA of the samples of the item, device and port in the table of TIME's month.
  int updateDataStatResult(DbConnection* conn) const;

  // Samples of the monitor item newer than lastTime and not newer than the item's LASTTIME, from
  // every month table between them; lastTime becomes the item's LASTTIME when there were any.
  // 1 when the queries ran, 0 when one failed.
  static int queryLastupdateDataResult(DbConnection* conn, int itemType, int deviceId, int& lastTime,
                                       std::vector<TDataStatResult>& list);
  // Samples of one port between startTime and endTime (both included), month by month ascending,
  // within a month by TIME. Months without a table add nothing. 1 when the walk is done, 0 when a
  // query failed.
  static int querySampleDataResult(DbConnection* conn, int itemType, int deviceId, int portIndex, int startTime,
                                   int endTime, std::vector<TDataStatResult>& list);

  struct MonthQuery {
    telemetry::SampleMonth month;
    int itemType = 0;
    int deviceId = 0;
    int portIndex = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
  };
  // The sample query of one month's table; appends one record per row. 1 when it ran.
  static int queryMonthSampleDataResult(DbConnection* conn, const MonthQuery& monthQuery,
                                        std::vector<TDataStatResult>& list);
};

namespace telemetry {

// Keeps the first sample and after it each one at least sampleTime seconds after the last kept.
std::vector<TDataStatResult> thinSamples(const std::vector<TDataStatResult>& samples, int sampleTime);

}  // namespace telemetry
