#pragma once
// New devices bounded: every CPE of a user shares its pair, so a valid pair alone must not buy
// registrations without end, neither from one address nor from many. Each counted address (an IPv6
// peer by its /64), each IPv6 /48 (its /64s together) and all addresses together may register new
// devices at a steady rate with a minute's worth at once: `perMinute` from an address or a /48,
// registrationsInAllTimes as many in all. A boot storm behind one carrier-grade NAT address still gets through in
// minutes (its CPEs are asked to inform again and retry). A stored device's first binding to a user
// (a key that never proved, claimed by a pair) counts as a registration: a user's pair binds an
// imported inventory no faster. The limits are kRefusalPolicy's (refusal_policy.h). A place asking for more than a few new
// devices a minute takes only from the upper half of the bound in all: a flood holding the fleet's
// pair from many addresses does not keep out new CPEs at quiet ones. Beyond a bound one operation-log
// row a minute for each bound says how many were refused from how many addresses.
#include <cstdint>
#include <string>

#include "platform/datavault/datavault.h"

namespace cpegate {

// Whether the peer may register one more device now (taking its place in every bound); false when it
// is beyond one, after writing that bound's minute's row when due. perMinute 0 or less: no bound.
bool take_registration(DbConnection* conn, const std::string& peer, int perMinute, int64_t nowMs);

}  // namespace cpegate
