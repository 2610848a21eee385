#pragma once
// New devices per address: every CPE of a user shares its pair, so a valid pair alone must not buy
// registrations without end. Each counted address (an IPv6 peer by its /64) may register
// `perMinute` new devices a minute, at a steady rate with a minute's worth at once, so that a boot
// storm behind one carrier-grade NAT address still gets through in minutes (its CPEs are asked to
// inform again and retry). Beyond it one operation-log row a minute, for every address together,
// says how many were refused from how many addresses.
#include <cstdint>
#include <string>

#include "platform/datavault/datavault.h"

namespace cpegate {

// Whether the peer may register one more device now (taking its place in the bound); false when it
// is beyond the bound, after writing the minute's row when due. perMinute 0 or less: no bound.
bool take_registration(DbConnection* conn, const std::string& peer, int perMinute, int64_t nowMs);

}  // namespace cpegate
