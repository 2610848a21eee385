#pragma once
// What a CPE sends that is refused for what it holds: the bounds of its DeviceId, and the one bounded
// log line of such a refusal.
#include <string>

#include "platform/soapcodec/cwmp_types.h"

// Why the DeviceId is outside TR-069's DeviceIdStruct (OUI six hexadecimal digits, SerialNumber not
// empty, each text within string(64)); empty when it is within. An identity is never cut to fit: a
// cut one would be another CPE's.
std::string deviceIdRefusal(const device_id_struct& id);

// "<OUI>-<serial>" of what a CPE sent, cut to a length a log line carries.
std::string loggableDevice(const std::string& oui, const std::string& serial);

// Logs that the message of the device from the peer was refused with Fault 8003 (faulted), or else not
// read, and why; one line per kind an interval, carrying how many were held back.
void logContentRefused(const char* kind, const std::string& device, const std::string& peer, const std::string& why,
                       bool faulted = true);
