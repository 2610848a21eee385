#pragma once
// Which new TLS connections get their handshake. A handshake costs the polling threads a millisecond
// or more of work, so a flood of them must leave those threads to the sessions already established,
// and must not take the place of the fleet's own new connections:
//   - each place (an IPv4 address, an IPv6 /64) has a rate of its own, and the /64s of one IPv6 /48
//     one together (a provider hands out /64s by the thousand);
//   - all of them together have the rate in all, of which a part is kept for quiet places: those
//     (and their /48) that had few handshakes lately, as a CPE has a few a session. A flood takes
//     the rest, never that part;
//   - the tables of places are bounded, at constant work an accept whatever floods in: a place gives
//     way only once its bucket is full again, and newcomers that find no room share one place's
//     bucket (place_bounds.h).
// Not locked: its owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/toolbelt/place_bounds.h"

namespace qarv::http {

struct HandshakePolicy {
  double perPlace = 50;          // a second, bursts of twice as many
  double perBlock = 200;         // an IPv6 /48's /64s together
  // A place is quiet below this many handshakes within quietWindowMs: a CPE informing every 5 minutes
  // or less often, its challenge's answer and a connection request's session included.
  double quietHandshakes = 6;
  double quietBlockHandshakes = 24;
  int64_t quietWindowMs = 300000;
  double keptForQuiet = 0.25;   // of the burst in all
  size_t places = 65536;
  size_t blocks = 16384;
};

class HandshakeAdmission {
 public:
  // `inAll`: handshakes a second in all (bursts of twice as many).
  HandshakeAdmission(double inAll, const HandshakePolicy& policy = HandshakePolicy{});

  // A new connection of `place` (block: its IPv6 /48, empty for IPv4) at steady `nowMs`: whether it
  // gets its handshake (and is counted).
  bool admit(const std::string& place, const std::string& block, int64_t nowMs);
  // Forgets every place and takes a new rate in all.
  void reset(double inAll);
  double inAll() const { return inAll_; }
  size_t placesHeld() const { return bounds_.placesHeld(); }
  size_t blocksHeld() const { return bounds_.blocksHeld(); }

 private:
  double inAll_;
  toolbelt::PlaceBounds<> bounds_;
};

}  // namespace qarv::http
