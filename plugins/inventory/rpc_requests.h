#pragma once
// Queued RPC operations (inventory group 6). Exported under these plain names: the client calls
// them for its reboot and factory-reset commands, the data-model form for parameter RPCs.

#include <string>

#include "plugins/host/device_records.h"

namespace qarv::inventory {

extern "C" {
#pragma GCC visibility push(default)

// AddRpcOperator: login, deviceId, method, and the parameter list (NULL when empty). On a full
// reply the operation id goes to `op->id`. The module takes only the parameter shapes its RPCs
// need; Reboot and FactoryReset go with an empty list.
int addRpcOperatorRquest(const char* hubHost, int hubPort, const char* login, RpcOperatorData* op);

// DeleteRpcOperator: the operation id that AddRpcOperator gave.
int deleteRpcOperatorRequest(const char* hubHost, int hubPort, const char* login, int operationId);
#pragma GCC visibility pop
}

namespace inventory_requests {

// QueryDeviceDataModel: the root object of the data model the device's CPE last informed with
// ("InternetGatewayDevice.", "Device."; empty while it never informed). 1 when the module answered
// with it, else 0.
int queryDeviceDataModelRequest(const std::string& hubHost, int hubPort, int deviceId, std::string& root);

}  // namespace inventory_requests

}  // namespace qarv::inventory
