#pragma once
// The two forms that take pushed results: the open IP-ping result form and the open data-model
// form. Each form sets its pointer while it is shown and clears it before it goes; the pointers
// belong to the GUI thread, which reads them when it applies a result, so a form closed in the
// meantime is never called.

#include "plugins/host/device_records.h"
#include "plugins/inventory/records.h"

namespace qarv::inventory {

class PingResultReceiver {
 public:
  virtual void ShowPingResult(const DeviceDiagnoseData& result) = 0;

 protected:
  ~PingResultReceiver() = default;
};

class RpcResultReceiver {
 public:
  virtual void ShowRpcResult(const RpcOperatorData& result) = 0;

 protected:
  ~RpcResultReceiver() = default;
};

extern "C" {
#pragma GCC visibility push(default)
extern PingResultReceiver* _IPPingResultForm;
extern RpcResultReceiver* _DataModelForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
