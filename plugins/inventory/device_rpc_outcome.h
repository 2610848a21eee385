#pragma once
// What the operator hears of the reboots and factory resets queued from the device list: a CPE
// that refused one (a Fault, with its code and text, or an answer that could not be read) is
// reported in a message box naming the device, and so is one whose CPE could not be woken; a finished one shows in the list as the device
// goes offline and comes back.
// Easy to get wrong: results of many devices arrive together. Refusals that come while a box is
// open are gathered into the next box, so a batch never stacks a box per device; that box opens
// in turn (PluginContext::ShowInTurn), after the one that said the operation was queued.
#include <QString>

#include "plugins/host/plugin_context.h"

namespace qarv::inventory {

namespace inventory_forms {

// The line that names the device and the CPE's answer, or why its CPE could not be woken (the operation
// waits for the CPE's next session); empty for an operation that succeeded.
QString DeviceRpcFailureLine(PluginContext& context, const RpcOperatorData& result);
// Reports a result of the client's own Reboot or FactoryReset. GUI thread.
void ShowDeviceRpcOutcome(PluginContext& context, const RpcOperatorData& result);

}  // namespace inventory_forms

}  // namespace qarv::inventory
