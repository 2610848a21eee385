// The admin requests' packets and reply readers at the byte level, against a scripted hub: the
// shapes the real module does not produce on demand (short or over-long replies).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "platform/wirelink/packet_reader.h"
#include "plugins/host/hub_session.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/tests/scripted_hub.h"

using namespace qarv::admin;

namespace {

using qarv::packet::PacketWriter;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::ScriptedHub;
using qarv::plugin::test::replyWriter;

// A login reply: result, id, password text, algorithm, the key text when given, and the session's
// secret when given.
struct LoginReply {
  const char* name;
  std::string password;
  int algorithm;
  const char* key;     // null: not sent
  const char* secret;  // null: not sent
  int expected;
};

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

TEST(AdminWire, TheLoginReplyIsReadByItsAlgorithm) {
  const LoginReply cases[] = {
      {"algorithm 2 and the secret", "", 2, nullptr, kSecret, 1},
      {"algorithm 0 with its key", "", 0, "40768", kSecret, 1},
      {"algorithm 0 without the key", "", 0, nullptr, kSecret, 0},
      {"a hub that sends no secret", "", 2, nullptr, nullptr, 0},
      {"an empty secret", "", 2, nullptr, "", 0},
      {"a 50-byte password text is read past", std::string(50, 'p'), 1, nullptr, kSecret, 1},
      {"a 51-byte password text fails", std::string(51, 'p'), 1, nullptr, kSecret, 0},
  };
  for (const LoginReply& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter(512);
      w.addInt("retcode", 1);
      w.addInt("id", 41);
      w.addBitString("pw", c.password.data(), static_cast<int>(c.password.size()));
      w.addInt("alg", c.algorithm);
      if (c.key) w.addBitString("key", c.key, static_cast<int>(strlen(c.key)));
      if (c.secret) w.addString("secret", c.secret);
      s.send(w);
    });
    std::string password = "typed-pw";
    int algorithm = -1, id = 0;
    int result = loginRequest("127.0.0.1", hub.port(), "operator-b", password, algorithm, id, 4100);
    EXPECT_EQ(result, c.expected);
    if (c.expected == 1) {
      // The credential computed from what was typed, whatever text the reply carried.
      EXPECT_EQ(password, loginCredential(c.algorithm, "typed-pw", c.key ? c.key : ""));
      EXPECT_NE(password, "typed-pw");
      EXPECT_EQ(id, 41);
      EXPECT_EQ(algorithm, c.algorithm);
      EXPECT_EQ(qarv::plugin::HubSessionSecret(), kSecret) << "the process's requests open with it";
    } else {
      EXPECT_EQ(password, "typed-pw");
      EXPECT_EQ(id, 0);
    }
  }
}

TEST(AdminWire, ASystemParameterReplyKeepsWhatArrivedBeforeItBrokeOff) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) {
    PacketWriter w = replyWriter(512);
    w.addInt("operatorIdle", 12);
    w.addInt("operSame", 1);
    w.addInt("heartTime", 9);
    s.send(w);
  });
  SystemParam p;
  p.fileIP = "untouched";
  EXPECT_EQ(querySystemParamRequest("127.0.0.1", hub.port(), p), 0);
  EXPECT_EQ(p.operatorIdle, 12);
  EXPECT_EQ(p.operSame, 1);
  EXPECT_EQ(p.heartTime, 9);
  EXPECT_EQ(p.fileIP, "untouched");
  // The query is the header alone.
  EXPECT_EQ(hub.packets().at(0), (Bytes{1, 1, 7, 1, 0, 1, 0, 8}));
}

TEST(AdminWire, KeepAliveAndLogoutCarryTheSessionId) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) {
    PacketWriter w = replyWriter(200);
    w.addInt("retcode", 1);
    s.send(w);
  });
  const time_t before = time(nullptr);
  ASSERT_EQ(keepAliveRequest("127.0.0.1", hub.port(), 321), 1);
  ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hub.port(), "operator-b", 321), 1);
  auto packets = hub.packets();
  ASSERT_EQ(packets.size(), 2u);
  qarv::packet::FieldReader keep({}, packets[0].data(), static_cast<int>(packets[0].size()));
  int id = 0, now = 0;
  ASSERT_TRUE(keep.readInt("id", id) && keep.readInt("time", now));
  EXPECT_EQ(id, 321);
  EXPECT_GE(now, before);
  EXPECT_EQ(packets[0][3], 17);
  qarv::packet::FieldReader logout({}, packets[1].data(), static_cast<int>(packets[1].size()));
  std::string login;
  ASSERT_TRUE(logout.readText("login", login, 100) && logout.readInt("id", id));
  EXPECT_EQ(login, "operator-b");
  EXPECT_EQ(id, 321);
  EXPECT_EQ(packets[1][3], 16);
}

// The field types of an operator packet in order, as the module reads them.
std::vector<int> fieldTypes(const Bytes& p) {
  std::vector<int> types;
  size_t i = 8;
  while (i + 1 < p.size()) {
    types.push_back(p[i] == 0x30 ? 16 : p[i]);
    size_t len = p[i + 1];
    size_t head = 2;
    if (len & 0x80) {
      const size_t n = len & 0x7F;
      len = 0;
      for (size_t k = 0; k < n; ++k) len = len * 256 + p[i + 2 + k];
      head += n;
    }
    i += head + len;
  }
  return types;
}

struct OperatorCase {
  const char* name;
  int algorithm;
  std::string fullName, description;
  std::vector<int> types;  // 2 INTEGER, 3 BIT STRING, 4 OCTET STRING, 5 NULL
};

TEST(AdminWire, OperatorFieldsFollowTheAlgorithmAndTheEmptyTexts) {
  const OperatorCase cases[] = {
      {"algorithm 1, empty texts", 1, "", "", {4, 3, 5, 2, 3, 3, 5, 2}},
      {"algorithm 0 carries its key", 0, "", "", {4, 3, 5, 2, 3, 3, 3, 5, 2}},
      {"texts given", 2, "Night Shift", "Lab", {4, 3, 3, 2, 3, 3, 3, 2}},
  };
  for (const OperatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter(100);
      w.addInt("retcode", 1);
      w.addInt("id", 17);
      s.send(w);
    });
    UserData u;
    u.loginName = "night-shift";
    u.passwordAlgorithm = c.algorithm;
    u.keyText = "40768";
    u.password = "encoded";
    u.groupName = "Operators";
    u.fullName = c.fullName;
    u.description = c.description;
    ASSERT_EQ(addOperatorRequest("127.0.0.1", hub.port(), "operator-b", u), 1);
    EXPECT_EQ(u.id, 17);
    EXPECT_EQ(fieldTypes(hub.packets().at(0)), c.types);
  }
}

// AddOperator's id is what the editor goes on with: a success without one is a failure.
TEST(AdminWire, AnAddedOperatorNeedsItsIdInTheReply) {
  struct Case {
    const char* name;
    int retcode;
    int id;  // < 0: not sent
    int expected;
    int idAfter;
  } cases[] = {
      {"added, id 17", 1, 17, 1, 17},
      {"added, no id", 1, -1, 0, 0},
      {"added, id 0", 1, 0, 0, 0},
      {"name taken, no id", 61011, -1, 61011, 0},
      {"name taken, id 0", 61011, 0, 61011, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter(100);
      w.addInt("retcode", c.retcode);
      if (c.id >= 0) w.addInt("id", c.id);
      s.send(w);
    });
    UserData u;
    u.loginName = "night-shift";
    u.passwordAlgorithm = 2;
    u.password = "0123456789ABCDEF0123456789ABCDEF";
    u.groupName = "Operators";
    EXPECT_EQ(addOperatorRequest("127.0.0.1", hub.port(), "operator-b", u), c.expected);
    EXPECT_EQ(u.id, c.idAfter);
  }
}

}  // namespace
