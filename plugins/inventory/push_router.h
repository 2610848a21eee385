#pragma once
// The inventory plug-in's response hook: the pushes of module 2 that reach the client's push
// listener. Device added (1/1) and changed (1/2) update the client's device map and refresh its
// list; a device group added (2/1), changed (2/2) or deleted (2/3) goes to the client's group tree
// (ApplyGroupChange); a ping result (5/6) and an RPC result (6/6) go to their open form. Any other push is
// ignored.
//
// Easy to get wrong: this runs on the listener's thread. A handler reads the record into a value
// of its own and hands it over to the GUI thread; it never touches the map or a form itself.

#include "plugins/host/plugin_context.h"
#include "platform/wirelink/tcp.h"

namespace qarv::inventory {

#pragma GCC visibility push(default)
extern "C" int inventoryResponseMain(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet,
                                     int length, PluginContext* context);
#pragma GCC visibility pop

// The handlers: 1 when the record was read to its last field, 0 when a field failed (then
// nothing changes).
int onAddDeviceNotify(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                      PluginContext* context);
int onUpdateDeviceNotify(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                         PluginContext* context);
// Pushes 2/1, 2/2 and 2/3: the group record as the group list carries it.
int onDeviceGroupNotify(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                        PluginContext* context);
int onDiagnoseComplete(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                       PluginContext* context);
int onRpcOperatorComplete(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                          PluginContext* context);

}  // namespace qarv::inventory
