#pragma once
// Who may send which module request: one rule per (module, group, command), kept in one table
// (access_rules.cpp). A request without a rule is refused.

#include <array>
#include <span>

namespace qarv::modules {

// How a request names the operator acting for it. Every request but the login acts for the session
// whose secret opened its connection (from the address that session logged in from); a name or id
// in the request must be that session's own.
enum class Actor {
  Anyone,          // UserLogin: the only request taken without a session
  Peer,            // names no operator
  Named,           // first field: the acting operator's login name
  NamedInPackets,  // a request over several packets: packet total, packet number, then the login name
  SessionId,       // KeepAlive: first field is the id of the session
  NamedSessionId,  // DeleteOnlineOperator: login name, then the id of the session to end; ending one's
                   // own session needs no right
  PeerOwnData,     // as Peer; the first field names the operator whose data is read: the operator's own
                   // data is read without a right
};

// How a refused request is answered: as the message answers a failure.
enum class Refusal {
  Ints,        // INTEGER result `code`, then `zeroInts` INTEGER 0 (an id field that stays 0)
  IntsAlways,  // as Ints, answered whatever the reply-wanted flag says (uploads: the client waits
               // for their answer, and sets the flag only on a short last packet)
  Header,      // the bare reply header: a list query that failed
};

struct AccessRule {
  int module;
  int group;
  int command;
  Actor actor;
  // Any one of these right ids lets the operator act; none listed: a live session is enough.
  std::array<const char*, 6> rights;
  Refusal refusal;
  int code = 0;
  int zeroInts = 0;
};

// The rule of a message; null when it has none.
const AccessRule* findAccessRule(int module, int group, int command);
// Every rule, in the table's order.
std::span<const AccessRule> accessRules();

}  // namespace qarv::modules
