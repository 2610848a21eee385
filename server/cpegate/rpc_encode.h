#pragma once
// A queued RPC as the SOAP request envelope sent to the CPE.
#include <string>

#include "server/cpegate/session.h"

// Decimal text to int as the requests take it: blanks skipped, optional sign, the digits that follow
// (0 when there are none).
int rpcTextToInt(const std::string& text);
// The codec's value type of a type text ("string" 1 ... "base64" 6, "long" 7, "unsignedLong" 8, any other 0).
int rpcValueType(const std::string& typeText);
// Whether the text is a value of the numeric or boolean type (blanks around it allowed); number gets it
// (booleans 1 or 0; unsignedLong is only checked).
bool rpcTypedValue(int type, const std::string& text, long long& number);
// The Notification a SetParameterAttributes asks for: a whole number 0 (off), 1 (passive) or 2
// (active), up to 6 (the lightweight ones) in a session that chose CWMP 1.4. False when the text
// (blanks around it allowed) holds none of them.
bool rpcNotification(const std::string& text, int cwmpVersion, int& notification);

// Appends the request envelope of rpc with the cwmp:ID. A SetParameterAttributes takes (name,
// notification) pairs, each one struct that changes the notification and leaves the access list. False with the reason (the log text) when the
// method is not sent by the endpoint, the parameters do not fit it, or the envelope cannot be built.
bool encodeRpcRequest(const RPCFuncCallData& rpc, int cwmpVersion, const std::string& id, std::string& out,
                      std::string& reason);

// What the operator reads of a request that was not sent, for the log text `reason` of
// encodeRpcRequest: the same fault in the operator's words, without the endpoint's routine names.
std::string rpcNotSentText(const std::string& reason);
