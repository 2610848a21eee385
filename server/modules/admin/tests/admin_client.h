#pragma once
// The operator's side of the administration messages for the tests: requests built as the admin
// plug-in builds them and replies read element by element over a real TCP client. The module runs
// behind a qarv::test::ModuleServer.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hubclient.h"
#include "tests/support/moduleserver.h"

namespace admin::test {

// The rights the operation-log record of a refusal for a right names: those of the message's access
// rule, as the hub's refusal names them to the client.
inline std::string refusedRights(const std::string& message) {
  static const std::map<std::string, std::string> rights = {
      {"DeleteAccessList", "SYS_OM_OPER_ADD SYS_OM_OPER_MOD"}, {"DeleteOperator", "SYS_OM_OPER_DEL"},
      {"ModifyAccessList", "SYS_OM_OPER_ADD SYS_OM_OPER_MOD"}, {"ModifyOperator", "SYS_OM_OPER_MOD"},
      {"SetOperGroupAuth", "SYS_OM_GRP_ADD SYS_OM_GRP_MOD"},   {"SetOperatorAccessList", "SYS_OM_OPER_ADD SYS_OM_OPER_MOD"},
      {"SetOperatorAuth", "SYS_OM_OPER_ADD SYS_OM_OPER_MOD"},  {"SetSystemParam", "SYS_SM_PARA_OK"},
  };
  auto it = rights.find(message);
  return it == rights.end() ? "?" : it->second;
}

using qarv::test::Packet;

struct Octets {
  std::string text;
};
struct Bits {
  std::string text;
};
struct Null {};
struct Seq {};
// One request field: an INTEGER, a text of either kind, a NULL or a record header.
struct Field {
  enum Kind { Int, OctetText, BitText, NullValue, Sequence } kind;
  int value = 0;
  std::string text;
  Field(int v) : kind(Int), value(v) {}
  Field(Octets o) : kind(OctetText), text(std::move(o.text)) {}
  Field(Bits b) : kind(BitText), text(std::move(b.text)) {}
  Field(Null) : kind(NullValue) {}
  Field(Seq) : kind(Sequence) {}
};

// A request packet: kind 1, module 1, group, command, 0, the reply-wanted flag, then the fields.
Packet request(int group, int command, const std::vector<Field>& fields, bool replyWanted = true);

// A request over several packets as the plug-in sends it: every packet carries count and number,
// then `lead`, then at most perPacket items. No items: one packet "0 of 0" with the lead.
std::vector<Packet> chunked(int group, int command, const std::vector<Field>& lead,
                            const std::vector<std::vector<Field>>& items, int perPacket);

// One element of a reply body.
struct Element {
  int type = 0;  // 2 INTEGER, 3 BIT STRING, 4 OCTET STRING, 5 NULL, 16 SEQUENCE
  int value = 0;
  std::string text;
};
using Body = std::vector<Element>;

// The elements of a packet's body; fails the test on a body that does not decode.
Body decode(const Packet& p);

// A single reply: the body of the one reply packet; `received` false when none came.
struct Single {
  bool received = false;
  Packet header;
  Body body;
  int result() const { return body.empty() ? -999999 : body[0].value; }
};
// The wait is for the reply only: long, so that a slow run (a sanitizer, a busy machine) does not
// pass for a missing answer; noReply tells a missing one.
Single ask(int port, const std::vector<Packet>& packets, int timeoutMs = 30000);
inline Single ask(int port, const Packet& packet) { return ask(port, std::vector<Packet>{packet}); }

// A list reply read to the packet whose number equals its count.
struct List {
  bool complete = false;
  std::vector<int> counts, numbers;
  std::vector<Body> records;  // the fields of each record, in order
};
List askList(int port, const Packet& packet);

// True when nothing came back within the time.
bool noReply(int port, const Packet& packet, int waitMs = 700);

// UserLogin from an address of the loopback network other than 127.0.0.1 (an IPv6 source, "::1",
// reaches the hub at ::1): the result code (-1 when no answer came) and, for a pause, its seconds.
struct LoginAnswer {
  int result = -1;
  int seconds = 0;
};
// `waitSeconds`: how long the answer may take (the client's 10 s unless an instrumented run needs more).
LoginAnswer loginAnswerFrom(const char* sourceAddress, int port, const std::string& name, const std::string& password,
                            int listenPort = 0, int waitSeconds = 10);
int loginFrom(const char* sourceAddress, int port, const std::string& name, const std::string& password,
              int listenPort = 0, int waitSeconds = 10);

}  // namespace admin::test
