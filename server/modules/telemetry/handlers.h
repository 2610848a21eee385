/*
 * Declares the functions that the dispatch table points to. They share one signature because the
 * table keeps them in one column, and they return nothing, so a handler's outcome goes out through
 * its reply rather than back to the caller.
 */
#pragma once
// One handler per telemetry message, named as the message.

#include "server/modules/telemetry/request_frame.h"

namespace telemetry {

void AddDataStatDevice(const Request& req);
void ModifyDataStatDevice(const Request& req);
void ModifyDataStatDevicePollInterval(const Request& req);
void QueryDataStatDevice(const Request& req);
void QueryDataStatDeviceLastTime(const Request& req);
void QueryAllDataStatDevice(const Request& req);
void VerifyDataStatDeviceExist(const Request& req);
void DeleteDataStatDevice(const Request& req);
void AddDataStatItemObject(const Request& req);
void VerifyDataStatItemObjectExist(const Request& req);
void AddDataStatResult(const Request& req);
void QueryLastUpdateDataResult(const Request& req);
void QueryPortDataResult(const Request& req);

}  // namespace telemetry
