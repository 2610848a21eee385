#pragma once
// What an operator reads of a CPE's Fault: its code and text, then each parameter a SetParameterValues
// Fault names with that entry's code and text, fitted to the column it is written to.
//   "Invalid arguments; InternetGatewayDevice.ManagementServer.PeriodicInformInterval: Fault 9007: Invalid
//   parameter value"
#include <cstddef>
#include <string>
#include <vector>

#include "server/cpegate/session.h"

// The Fault's text and its entries, in at most maxChars characters (a column's measure): every entry whole while all fit, else the
// entries without their texts, else as many as fit and how many more there were.
std::string fault_text(const RPCFuncCallData& rpc, size_t maxChars);
// The same after "Fault <code>: ", for a column that holds no code of its own.
std::string fault_text_with_code(const RPCFuncCallData& rpc, size_t maxChars);

// The faults of several RPCs of one piece of work (a template's lines, each its own RPC), in their
// order, as one text fitted as fault_text fits one: the first fault's text, then every entry of each;
// a fault that names no parameter stands as an entry of the parameter its RPC set or asked for, and an
// RPC that failed without a Fault (not sent, or its answer not readable) as that parameter with its reason.
std::string faults_text(const std::vector<const RPCFuncCallData*>& faults, size_t maxChars);
