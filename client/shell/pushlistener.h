#pragma once
// The client's push listener: a TCP server on the first free port of the [LISTEN] range, whose
// packets go by module byte to the plug-ins' response hooks or, for module 6, to the device
// status handler. A connection counts only when it opens with the session packet that carries the
// value derived from the session's secret for pushes (PluginContext::PushSecret; the hub's and the
// CWMP endpoint's pushes do, from wherever they come); any other connection is closed at its first
// packet, and these refusals are logged once a minute with their count. One address holds at most a
// quarter of the connections, a few places are kept for the hub's address, and a few workers run the
// handlers.
//
// Easy to get wrong: the listener's threads never touch the context; they parse into values of
// their own and hand the change over to the GUI thread.
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/wirelink/tcp.h"

// Fills the listener block from [LISTEN] of the settings file; none is set without the file.
void readListenSettings(PluginContext& context, const std::string& iniPath);

// Loads the response hooks, registers PushDispatcher and opens the server on the first port of
// listenMinPort..listenMaxPort that opens; sets listenPort (0 when none does). `context` is the
// one the dispatcher hands to the hooks.
void openListenServer(PluginContext& context);
// Keeps a few of the listener's places for the hub host's addresses (its pushes come from there): a
// crowd from other addresses can neither take them nor push out the hub's connections.
void keepListenPlacesFor(const std::string& hubHost);
// Closes the server (waits for running handlers), then forgets the context and the hooks.
void closeListenServer();

void PushDispatcher(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);

// Module 6: OCTET STRING OUI (at most 6 bytes), OCTET STRING serial number (at most 64 bytes),
// INTEGER status. 1 when the three fields were read (the status then goes to the GUI thread,
// which changes only the status of a device already known), 0 otherwise.
int onDeviceStatusPush(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length,
                       PluginContext* context);
