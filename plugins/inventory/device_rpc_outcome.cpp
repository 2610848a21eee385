#include "plugins/inventory/device_rpc_outcome.h"

#include <QStringList>
#include <mutex>

#include "plugins/host/langtext.h"
#include "plugins/inventory/form_parts.h"

namespace qarv::inventory {

namespace inventory_forms {

namespace {

constexpr unsigned kTextRebootFailed = 42430;
constexpr unsigned kTextResetFailed = 42431;
constexpr unsigned kTextNoAnswer = 42437;
constexpr unsigned kTextNotWoken = 42447;

QStringList gWaiting;  // refusals not shown yet
bool gBoxWaiting = false;  // a box for them waits its turn

}  // namespace

std::string DeviceLabel(PluginContext& context, int deviceId) {
  std::lock_guard lock(context.DevicesLock());
  for (const auto& entry : context.devices)
    if (entry.second.id == deviceId) return DeviceLabel(entry.second);
  return std::to_string(deviceId);
}

QString DeviceRpcFailureLine(PluginContext& context, const RpcOperatorData& result) {
  if (result.status == kRpcOperationNotWoken) {
    const std::string device = DeviceLabel(context, result.deviceId);
    return QString::fromStdString(LoadLangFormat(kTextNotWoken, "%s%s", device.c_str(), result.resultText.c_str()));
  }
  if (result.status != kRpcOperationFailed) return {};
  const std::string device = DeviceLabel(context, result.deviceId);
  const unsigned id = result.method == "FactoryReset" ? kTextResetFailed : kTextRebootFailed;
  const std::string answer = result.resultText.empty() ? LoadLangString(kTextNoAnswer) : result.resultText;
  return QString::fromStdString(LoadLangFormat(id, "%s%s", device.c_str(), answer.c_str()));
}

void ShowDeviceRpcOutcome(PluginContext& context, const RpcOperatorData& result) {
  const QString line = DeviceRpcFailureLine(context, result);
  if (line.isEmpty()) return;
  gWaiting << line;
  if (gBoxWaiting) return;  // the box that waits takes this line too
  gBoxWaiting = true;
  // After the box that says the operation was queued, never over it.
  context.ShowInTurn([&context] {
    const QString text = gWaiting.join('\n');
    gWaiting.clear();
    gBoxWaiting = false;
    vcl::MessageBox(context.OwnerWindow(), text, qarv::plugin::LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  });
}

}  // namespace inventory_forms

}  // namespace qarv::inventory
