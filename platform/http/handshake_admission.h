#pragma once
// Which new TLS connections get their handshake. A handshake costs the polling threads a millisecond
// or more of work, so a flood of them must leave those threads to the sessions already established,
// and must not take the place of the fleet's own new connections:
//   - the rate in all is what the host can do (its owner measures it), of which a part is kept for
//     places where a connection proved itself lately (a CPE's pair): a flood of strangers, from
//     however many addresses, never takes it. A proven place takes of the whole rate within a rate of
//     its own, and beyond that is counted as a stranger;
//   - each place (an IPv4 address, an IPv6 /64) has a rate of its own, and the /64s of one IPv6 /48
//     one together (a provider hands out /64s by the thousand);
//   - of the strangers' part, a part is kept for quiet places: those (and their /48) that had few
//     handshakes lately, as a CPE has a few a session (the fleet's new CPEs). A flood from a few
//     places takes the rest, never that part. Below it a part is kept for seldom places: those with
//     no handshake within the last day (an IPv6 /64 by its /48, which has a few a day), as an
//     address where a new CPE first comes, and the one handshake that follows theirs within 5 s (its
//     challenge's answer on a new connection), taken ahead of all. A flood from many quiet places
//     takes that part once a day each, which tens of thousands of addresses take in the minutes of
//     the flood's first round;
//   - the tables of places are bounded, at constant work an accept whatever floods in: a place gives
//     way only once its bucket is full again, and newcomers that find no room share one place's
//     bucket (place_bounds.h). The table of proofs is bounded too, the oldest forgotten first (a proof
//     forgotten makes its place a stranger again until its next proof).
// Not locked: its owner serialises the calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/place_bounds.h"
#include "platform/toolbelt/token_bucket.h"

namespace qarv::http {

struct HandshakePolicy {
  double perPlace = 50;          // a second, bursts of twice as many
  double perBlock = 200;         // an IPv6 /48's /64s together
  // A place is quiet below this many handshakes within quietWindowMs: a CPE informing every 5 minutes
  // or less often, its challenge's answer and a connection request's session included.
  double quietHandshakes = 6;
  double quietBlockHandshakes = 24;
  int64_t quietWindowMs = 300000;
  double keptForQuiet = 0.25;    // of the strangers' burst
  // Seldom below this many handshakes taken within seldomWindowMs (the one after it within
  // seldomFollowMs too). A flood from A addresses takes A of them (and A that follow) a window, in one
  // round if it likes: a day keeps that round to minutes a day for the table's 131,072 addresses.
  double seldomHandshakes = 1;
  double seldomBlockHandshakes = 32;
  int64_t seldomWindowMs = 24LL * 3600 * 1000;
  int64_t seldomFollowMs = 5000;
  double keptForSeldom = 0.25;   // of the strangers' burst, below the quiet part
  // Of the rate in all, kept for places where a connection proved itself within provenForMs (a CPE
  // informing once a day proves once a day; three days cover a weekend without power).
  double keptForProven = 0.5;
  int64_t provenForMs = 3LL * 24 * 3600 * 1000;
  size_t places = 131072;        // a place is held up to a day after its last handshake
  size_t blocks = 16384;
  size_t provenPlaces = 131072;  // about 50 bytes each
  // Newcomers that find the places' (blocks') table full share a place's (block's) buckets, one
  // for each prefix (an IPv4 /24, an IPv6 /48) by its hash among so many: a crowd from some
  // prefixes spends only their buckets, never the others' (1: one for all newcomers).
  size_t newcomerPrefixes = 1;
};

class HandshakeAdmission {
 public:
  // `inAll`: handshakes a second in all (bursts of twice as many).
  HandshakeAdmission(double inAll, const HandshakePolicy& policy = HandshakePolicy{});

  // A new connection of `place` (block: its IPv6 /48, empty for IPv4) at steady `nowMs`: whether it
  // gets its handshake (and is counted).
  bool admit(const std::string& place, const std::string& block, int64_t nowMs);
  // A connection of `place` proved itself at `nowMs`.
  void proved(const std::string& place, int64_t nowMs);
  // Forgets every place (proofs included) and takes a new rate in all.
  void reset(double inAll);
  // Takes a new rate in all, every place and proof kept.
  void setRate(double inAll);
  double inAll() const { return inAll_; }
  const HandshakePolicy& policy() const { return policy_; }
  size_t placesHeld() const { return strangers_.placesHeld() + proven_.placesHeld(); }
  // Strangers' handshakes asked by newcomers that found a table full (counted in their prefix's).
  long overflowed() const { return strangers_.overflowed(); }
  size_t blocksHeld() const { return strangers_.blocksHeld(); }
  size_t provenHeld() const { return provenAt_.size(); }

 private:
  bool provenNow(const std::string& place, int64_t nowMs);

  double inAll_;
  HandshakePolicy policy_;
  // The rate in all (both parts), in tokens of one handshake.
  toolbelt::TokenBucket all_;
  bool started_ = false;
  toolbelt::PlaceBounds<> strangers_;  // their places, blocks, part in all and its quiet part
  toolbelt::PlaceBounds<> proven_;     // proven places' own rates
  toolbelt::BoundedMap<uint64_t, int64_t> provenAt_;  // by the place's hash: its last proof
};

}  // namespace qarv::http
