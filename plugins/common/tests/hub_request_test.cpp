// The hub-request frame against a scripted hub: what goes out in each request shape, how replies
// are read, and where a request must fail without touching the network.
#include "plugins/common/hub_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/common/tests/scripted_hub.h"
#include "plugins/host/right_refusal.h"
#include "tests/support/testenv.h"

namespace qarv::plugin::test {
namespace {

using qarv::packet::FieldReader;
using qarv::packet::LogContext;
using qarv::packet::PacketWriter;

const HubMessage kSingle{9, 1, 2, "TestSingle", 100, 100, 2000, kRequestFailed};
const HubMessage kList{9, 1, 3, "TestList", 100, 4096, 1500, kRequestFailed};
const HubMessage kItems{9, 2, 3, "TestItems", 4096, 100, 2000, kRequestFailed};
const HubMessage kUpload{9, 5, 2, "TestUpload", 4096, 100, 2000, kRequestFailed};

// The reply with just a result code.
void replyResult(ScriptedHub::Session& s, int result) {
  PacketWriter w = replyWriter(100);
  w.addInt("retcode", result);
  s.send(w);
}

SingleReplyFn readResult() {
  return [](ReplyFields& r, int& result) { return r.readInt("retcode", result); };
}

// What the items of an id-list request looked like on the hub's side.
struct ItemPacket {
  int count = -1, number = -1;
  std::string login;
  std::vector<int> ids;
};

ItemPacket readItemPacket(const Bytes& p) {
  ItemPacket out;
  FieldReader r(LogContext{}, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(r.readInt("count", out.count) && r.readInt("number", out.number) && r.readText("login", out.login, 100));
  while (r.nextSequence("Item")) {
    int id = 0;
    EXPECT_TRUE(r.readInt("id", id));
    out.ids.push_back(id);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Refusals for a right, and failures of the hub's database: whatever the reply's fields would read
// as, the request fails, and the process's notice hears the message's name once, with what it was,
// so that the client can say why. Only a refusal for a right counts as one for the sending thread.

TEST(HubRequestRefusal, ARefusalForARightOrTheDatabaseFailsEveryShapeAndIsNoticed) {
  std::vector<std::string> noticed;
  SetRightRefusalNotice([&](const RightRefusal& r) {
    noticed.push_back((r.databaseFailed ? "database:" : "") + r.message + (r.rights.empty() ? "" : ":" + r.rights));
  });
  const auto refusal = [](uint8_t mark, bool withResult, const char* rights = nullptr) {
    return [=](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter(withResult || rights ? 100 : qarv::packet::kHeaderSize);
      if (mark == qarv::packet::kRefusedForRight) w.markRefusedForRight();
      if (mark == qarv::packet::kDatabaseFailed) w.markDatabaseFailed();
      if (withResult) w.addInt("retcode", 0);
      if (withResult && rights) w.addInt("id", 0);
      if (rights) w.addString("Rights", rights);
      s.send(w);
    };
  };
  struct Case {
    const char* name;
    bool marked;
    bool withResult;
    std::function<int(HubRequest&)> call;
    Outcome unmarked;  // the outcome of the same reply without the mark
  };
  const Case cases[] = {
      {"single with a result", true, true, [](HubRequest& r) { return r.exchange({}, readResult()); }, Outcome::Done},
      // A record reply has no result code: its one INTEGER would read as a record.
      {"record", true, true, [](HubRequest& r) { return r.record({}, [](ReplyFields& f) { int v; return f.readInt("v", v); }); },
       Outcome::Done},
      {"list answered by the bare header", true, false,
       [](HubRequest& r) { return r.list({}, [](ReplyFields&) { return true; }); }, Outcome::BrokenList},
  };
  struct Mark {
    uint8_t byte;
    const char* name;
    Outcome outcome;
    const char* noticed;
  } marks[] = {{qarv::packet::kRefusedForRight, "for a right", Outcome::RefusedForRight, "TestSingle"},
               {qarv::packet::kDatabaseFailed, "for the database", Outcome::DatabaseFailed, "database:TestSingle"},
               {0, "not marked", Outcome::Done, nullptr}};
  for (const Case& c : cases) {
    for (const Mark& m : marks) {
      SCOPED_TRACE(std::string(c.name) + ", " + m.name);
      noticed.clear();
      ScriptedHub hub(refusal(m.byte, c.withResult));
      const Outcome expected = m.noticed ? m.outcome : c.unmarked;
      {
        HubRequest req("127.0.0.1", hub.port(), kSingle);
        const int result = c.call(req);
        if (m.noticed) {
          EXPECT_EQ(result, kRequestFailed);
          EXPECT_EQ(noticed, std::vector<std::string>{m.noticed});
        } else {
          EXPECT_TRUE(noticed.empty());
        }
        EXPECT_EQ(req.outcome(), expected);
      }
      // A form that sent off the GUI thread learns it from the thread that sent.
      EXPECT_EQ(LastOutcomeOnThisThread(), expected);
    }
  }
  SetRightRefusalNotice(nullptr);
}

// The hub names the rights behind the fields of the failure answer: the notice carries them, from a
// single answer of a result and an id as from the bare header of a list.
TEST(HubRequestRefusal, TheRightsTheHubNamesReachTheNotice) {
  std::vector<std::string> noticed;
  SetRightRefusalNotice([&](const RightRefusal& r) { noticed.push_back(r.message + "|" + r.rights); });
  const auto refusal = [](bool withResult, const char* rights) {
    return [=](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter(100);
      w.markRefusedForRight();
      if (withResult) w.addInt("retcode", 0) && w.addInt("id", 0);
      w.addString("Rights", rights);
      s.send(w);
    };
  };
  {
    ScriptedHub hub(refusal(true, "DEV_REBOOT"));
    HubRequest req("127.0.0.1", hub.port(), kSingle);
    EXPECT_EQ(req.exchange({}, readResult()), kRequestFailed);
  }
  {
    ScriptedHub hub(refusal(false, "SYS_SM_CPE SYS_SM_CPE_VIEW"));
    HubRequest req("127.0.0.1", hub.port(), kSingle);
    EXPECT_EQ(req.list({}, [](ReplyFields&) { return true; }), kRequestFailed);
  }
  EXPECT_EQ(noticed, (std::vector<std::string>{"TestSingle|DEV_REBOOT", "TestSingle|SYS_SM_CPE SYS_SM_CPE_VIEW"}));
  SetRightRefusalNotice(nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Single exchange.

struct SingleCase {
  const char* name;
  std::function<void(ScriptedHub::Session&)> answer;
  int expected;
  Outcome outcome;
};

TEST(HubRequestSingle, RepliesAreReadAsTheirBodySaysWhateverTheirHeader) {
  const SingleCase cases[] = {
      {"result 1", [](ScriptedHub::Session& s) { replyResult(s, 1); }, 1, Outcome::Done},
      {"refusal code kept", [](ScriptedHub::Session& s) { replyResult(s, 61011); }, 61011, Outcome::Done},
      {"header-only reply is a refusal",
       [](ScriptedHub::Session& s) { s.sendRaw({2, 9, 1, 2, 0, 0, 0, 8}); }, 0, Outcome::BadReply},
      {"garbage header, good body",
       [](ScriptedHub::Session& s) {
         PacketWriter w = replyWriter(100);
         w.setHeader(0xEE, 0x77, 0x55, 0x33, 0x11);
         w.addInt("retcode", 7);
         s.send(w);
       },
       7, Outcome::Done},
      {"text where the result should be",
       [](ScriptedHub::Session& s) {
         PacketWriter w = replyWriter(100);
         w.addString("x", "1");
         s.send(w);
       },
       0, Outcome::BadReply},
      {"no reply within the wait", [](ScriptedHub::Session&) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); },
       0, Outcome::NoReply},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) { c.answer(s); });
    HubRequest req("127.0.0.1", hub.port(), kSingle);
    int result = req.exchange([](RequestBody& b) { return b.addInt("a", 5) && b.addText("b", "Example Networks"); },
                              readResult());
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(req.outcome(), c.outcome);
  }
}

TEST(HubRequestSingle, TheRequestPacketCarriesHeaderLengthAndFields) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) { replyResult(s, 1); });
  HubRequest req("127.0.0.1", hub.port(), kSingle);
  ASSERT_EQ(req.exchange([](RequestBody& b) { return b.addInt("a", -3) && b.addBitText("b", "GW-1000"); },
                         readResult()),
            1);
  auto packets = hub.packets();
  ASSERT_EQ(packets.size(), 1u);
  const Bytes& p = packets[0];
  ASSERT_GE(p.size(), 8u);
  EXPECT_EQ((Bytes{p[0], p[1], p[2], p[3], p[4], p[5]}), (Bytes{1, 9, 1, 2, 0, 1}));
  EXPECT_EQ(p[6] * 256 + p[7], static_cast<int>(p.size()));
  FieldReader r(LogContext{}, p.data(), static_cast<int>(p.size()));
  int a = 0;
  std::string b;
  ASSERT_TRUE(r.readInt("a", a) && r.readBitText("b", b, 100));
  EXPECT_EQ(a, -3);
  EXPECT_EQ(b, "GW-1000");

  // A header-only request is 8 bytes long.
  HubRequest empty("127.0.0.1", hub.port(), kSingle);
  ASSERT_EQ(empty.exchange(nullptr, readResult()), 1);
  EXPECT_EQ(hub.packets().at(1).size(), 8u);
}

struct RefusedBeforeConnecting {
  const char* name;
  BodyFn body;
  Outcome outcome;
};

TEST(HubRequestSingle, TextsOverTheirLimitOrTheBufferAreRefusedBeforeConnecting) {
  const std::string chinese9 = "示例网络公司名称长";  // 9 characters, 27 UTF-8 bytes
  const RefusedBeforeConnecting cases[] = {
      {"27 bytes against a 20-byte field", [&](RequestBody& b) { return b.addText("name", chinese9, 20); },
       Outcome::TooLong},
      {"bit text over its limit", [](RequestBody& b) { return b.addBitText("name", std::string(31, 'a'), 30); },
       Outcome::TooLong},
      {"optional text over its limit", [](RequestBody& b) { return b.addNullOrText("d", std::string(260, 'd'), 259); },
       Outcome::TooLong},
      {"fields beyond the 100-byte buffer", [](RequestBody& b) { return b.addText("t", std::string(95, 'x')); },
       Outcome::NoRoom},
  };
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) { replyResult(s, 1); });
  for (const RefusedBeforeConnecting& c : cases) {
    SCOPED_TRACE(c.name);
    HubRequest req("127.0.0.1", hub.port(), kSingle);
    EXPECT_EQ(req.exchange(c.body, readResult()), 0);
    EXPECT_EQ(req.outcome(), c.outcome);
  }
  EXPECT_EQ(hub.connections(), 0);
  // At the limit it goes out.
  HubRequest fits("127.0.0.1", hub.port(), kSingle);
  EXPECT_EQ(fits.exchange([&](RequestBody& b) { return b.addText("name", chinese9, 27); }, readResult()), 1);
}

TEST(HubRequestSingle, NoListenerGivesTheMessagesUnreachableResult) {
  const int port = qarv::test::freeTcpPort();
  HubMessage four = kSingle;
  four.unreachableResult = kHubUnreachable;
  for (const HubMessage& m : {kSingle, four}) {
    HubRequest req("127.0.0.1", port, m);
    EXPECT_EQ(req.exchange(nullptr, readResult()), m.unreachableResult);
    EXPECT_EQ(req.outcome(), Outcome::NoConnection);
  }
}

// ---------------------------------------------------------------------------------------------------
// Paged lists.

// Sends list packets: for each entry the packet's count, number and records (ints).
struct ListPacket {
  int count, number;
  std::vector<int> records;
};

void sendList(ScriptedHub::Session& s, const std::vector<ListPacket>& packets) {
  for (const ListPacket& p : packets) {
    PacketWriter w = replyWriter();
    w.addInt("count", p.count);
    w.addInt("number", p.number);
    for (size_t i = 0; i < p.records.size(); ++i) {
      w.addSequence("rec", static_cast<int>(i + 1));
      w.addInt("v", p.records[i]);
      w.addString("t", "Example Networks");
    }
    s.send(w);
  }
}

struct ListCase {
  const char* name;
  std::vector<ListPacket> packets;
  bool breakRecord;  // a record whose text field is missing, after the packets
  int expected;
  std::vector<int> records;
};

TEST(HubRequestList, AListIsReadToThePacketWhoseNumberIsItsCount) {
  const ListCase cases[] = {
      {"three packets", {{3, 1, {1, 2}}, {3, 2, {3}}, {3, 3, {4, 5}}}, false, 1, {1, 2, 3, 4, 5}},
      {"count 0 number 0", {{0, 0, {}}}, false, 1, {}},
      {"one packet without records", {{1, 1, {}}}, false, 1, {}},
      {"cut after packet 1 of 3", {{3, 1, {1, 2}}}, false, 0, {1, 2}},
      {"a broken record", {{2, 1, {1}}}, true, 0, {1}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      sendList(s, c.packets);
      if (c.breakRecord) {
        PacketWriter w = replyWriter();
        w.addInt("count", 2);
        w.addInt("number", 2);
        w.addSequence("rec", 1);
        w.addInt("v", 99);
        s.send(w);
      }
      // A list that breaks off: the hub stays silent for longer than the wait.
      if (c.expected == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    });
    std::vector<int> got;
    std::vector<std::pair<int, int>> progress;
    ListOptions options;
    options.progress = [&](int count, int number) { progress.emplace_back(count, number); };
    HubRequest req("127.0.0.1", hub.port(), kList);
    int result = req.list(nullptr,
                          [&](ReplyFields& r) {
                            int v = 0;
                            std::string t;
                            if (!r.readInt("v", v) || !r.readText("t", t, 64)) return false;
                            got.push_back(v);
                            return true;
                          },
                          options);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(got, c.records);
    if (c.expected == 1) {
      EXPECT_EQ(progress.size(), c.packets.size());
    }
  }
}

TEST(HubRequestList, AZeroCountCanEndTheListWithItsOwnResult) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) { sendList(s, {{0, 0, {}}}); });
  ListOptions options;
  options.zeroCountResult = 2;
  HubRequest req("127.0.0.1", hub.port(), kList);
  EXPECT_EQ(req.list(nullptr, [](ReplyFields&) { return true; }, options), 2);
}

// A hub that does not keep to what it announced: the reader stops at the first packet out of order,
// however many more would come.
TEST(HubRequestBounds, ListPacketsMustKeepTheFirstCountAndComeInOrder) {
  struct Case {
    const char* name;
    std::vector<ListPacket> packets;
    bool repeatLast;  // the last packet again and again, as long as the client listens
    std::vector<int> records;
  };
  const Case cases[] = {
      {"packet 1 of 2 for ever", {{2, 1, {1}}}, true, {1}},
      {"packet 2 of 3 for ever", {{3, 1, {1}}, {3, 2, {2}}}, true, {1, 2}},
      {"a gap", {{3, 1, {1}}, {3, 3, {3}}}, false, {1}},
      {"the count changes", {{2, 1, {1}}, {5, 2, {2}}}, false, {1}},
      {"a number beyond the count", {{2, 3, {7}}}, false, {}},
      {"packet 0 of 2", {{2, 0, {7}}}, false, {}},
      {"packet 1 of 0", {{0, 1, {7}}}, false, {}},
      {"a negative count", {{-1, -1, {7}}}, false, {}},
      {"more packets than any list has", {{2000000, 1, {7}}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> sent{0};
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      sendList(s, c.packets);
      sent = static_cast<int>(c.packets.size());
      for (int i = 0; c.repeatLast && i < 5000; ++i, ++sent) {
        PacketWriter w = replyWriter();
        const ListPacket& p = c.packets.back();
        w.addInt("count", p.count);
        w.addInt("number", p.number);
        if (!s.send(w)) break;
      }
    });
    std::vector<int> got;
    HubRequest req("127.0.0.1", hub.port(), kList);
    int result = req.list(nullptr, [&](ReplyFields& r) {
      int v = 0;
      std::string t;
      if (!r.readInt("v", v) || !r.readText("t", t, 64)) return false;
      got.push_back(v);
      return true;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(req.outcome(), Outcome::BrokenList);
    EXPECT_EQ(got, c.records);
  }
}

TEST(HubRequestBounds, DownloadsStopAtTheAnnouncedCountAndSize) {
  struct Case {
    const char* name;
    int announcedBytes;
    std::vector<std::pair<int, int>> packets;  // count, number; each with 8 bytes
    bool repeatLast;
    int result;
    size_t handedOver;  // bytes the sink took
  };
  const Case cases[] = {
      {"as announced", 16, {{2, 1}, {2, 2}}, false, 1, 16},
      {"more bytes than announced", 10, {{2, 1}, {2, 2}}, false, 0, 8},
      {"packet 1 of 2 for ever", 1 << 30, {{2, 1}}, true, 0, 8},
      {"the count changes", 1 << 30, {{2, 1}, {3, 2}}, false, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      auto send = [&](std::pair<int, int> p) {
        PacketWriter w = replyWriter();
        w.addInt("c", p.first);
        w.addInt("n", p.second);
        w.addInt("total", c.announcedBytes);
        w.addBitString("data", "12345678", 8);
        return s.send(w);
      };
      for (auto p : c.packets) send(p);
      for (int i = 0; c.repeatLast && i < 5000 && send(c.packets.back()); ++i) {
      }
    });
    int total = 0;
    size_t handedOver = 0;
    DownloadOptions options;
    options.announcedBytes = [&total] { return static_cast<long long>(total); };
    HubRequest req("127.0.0.1", hub.port(), kList);
    int result = req.download([](RequestBody& b) { return b.addInt("id", 5); },
                              [&](ReplyFields& r) { return r.readInt("total", total); },
                              [&](const unsigned char*, int n) {
                                handedOver += static_cast<size_t>(n);
                                return true;
                              },
                              options);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(handedOver, c.handedOver);
  }
}

// ---------------------------------------------------------------------------------------------------
// Requests of many items.

struct ItemCase {
  size_t items;
  int perPacket;
  std::vector<size_t> sizes;  // items in each packet as the hub saw them
};

TEST(HubRequestItems, ItemsGoOutInPacketsNumberedOverTheWholeListWithOneReply) {
  const ItemCase cases[] = {
      {120, 50, {50, 50, 20}},
      {10, 10, {10}},
      {11, 10, {10, 1}},
      {300, 300, {300}},
      {1, 50, {1}},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items at " + std::to_string(c.perPacket));
    std::atomic<int> repliesSent{0};
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes& first) {
      ItemPacket p = readItemPacket(first);
      Bytes next;
      while (p.number != p.count && s.next(next)) p = readItemPacket(next);
      ++repliesSent;
      replyResult(s, 1);
    });
    std::vector<std::pair<int, int>> progress;
    ItemListOptions options;
    options.perPacket = c.perPacket;
    options.progress = [&](int count, int number) { progress.emplace_back(count, number); };
    HubRequest req("127.0.0.1", hub.port(), kItems);
    int result = req.itemList(
        c.items, [](RequestBody& b) { return b.addText("login", "operator-a"); },
        [](RequestBody& b, size_t i) { return b.addInt("id", static_cast<int>(1000 + i)); }, readResult(), options);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(repliesSent.load(), 1);
    auto packets = hub.packets();
    ASSERT_EQ(packets.size(), c.sizes.size());
    std::vector<int> all;
    for (size_t n = 0; n < packets.size(); ++n) {
      ItemPacket p = readItemPacket(packets[n]);
      EXPECT_EQ(p.count, static_cast<int>(c.sizes.size()));
      EXPECT_EQ(p.number, static_cast<int>(n + 1));
      EXPECT_EQ(p.login, "operator-a");
      EXPECT_EQ(p.ids.size(), c.sizes[n]);
      all.insert(all.end(), p.ids.begin(), p.ids.end());
      EXPECT_EQ(packets[n][5], 1);
    }
    ASSERT_EQ(all.size(), c.items);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int>(1000 + i));
    EXPECT_EQ(progress.front(), std::make_pair(static_cast<int>(c.sizes.size()), 1));
    EXPECT_EQ(progress.back().second, static_cast<int>(c.sizes.size()));
  }
}

TEST(HubRequestItems, AnEmptyListSendsOnePacketZeroOfZeroOnlyWhenAsked) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) { replyResult(s, 1); });
  ItemListOptions options;
  options.perPacket = 10;
  auto item = [](RequestBody& b, size_t) { return b.addInt("id", 1); };
  auto fixed = [](RequestBody& b) { return b.addText("login", "operator-a"); };

  HubRequest quiet("127.0.0.1", hub.port(), kItems);
  EXPECT_EQ(quiet.itemList(0, fixed, item, readResult(), options), 0);
  EXPECT_EQ(hub.connections(), 0);

  options.sendEmptyPacket = true;
  HubRequest empty("127.0.0.1", hub.port(), kItems);
  EXPECT_EQ(empty.itemList(0, fixed, item, readResult(), options), 1);
  auto packets = hub.packets();
  ASSERT_EQ(packets.size(), 1u);
  ItemPacket p = readItemPacket(packets[0]);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.number, 0);
  EXPECT_TRUE(p.ids.empty());
}

TEST(HubRequestItems, AnItemThatDoesNotFitSendsNothing) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) { replyResult(s, 1); });
  HubRequest req("127.0.0.1", hub.port(), kItems);
  ItemListOptions options;
  options.perPacket = 50;
  // Item 60 carries a text over its limit: packet 1 would fit, but nothing may go out.
  int result = req.itemList(
      70, nullptr,
      [](RequestBody& b, size_t i) { return b.addText("name", i == 59 ? std::string(40, 'n') : "ok", 31); },
      readResult(), options);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(req.outcome(), Outcome::TooLong);
  EXPECT_EQ(hub.connections(), 0);
}

// ---------------------------------------------------------------------------------------------------
// File upload and download.

struct UploadCase {
  size_t size;
  std::vector<int> fragments;  // data bytes of each packet
  int lastFlag;                // header byte 5 of the last packet
  long long flagBytes = -1;    // the size byte 5 follows (a record's), -1 the file's
};

TEST(HubRequestFiles, UploadsGoIn4050ByteFragmentsWithTheLastPartialOneFlagged) {
  const UploadCase cases[] = {
      {0, {0}, 0},
      {8100, {4050, 4050}, 0},
      {8101, {4050, 4050, 1}, 1},
      {17, {17}, 1},
      {8100, {4050, 4050}, 1, 8101},
      {8101, {4050, 4050, 1}, 0, 8100},
  };
  const std::string dir = qarv::test::makeTempDir("hubreq-upload");
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.flagBytes));
    std::string data(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string path = dir + "/image-" + std::to_string(c.size) + ".bin";
    std::ofstream(path, std::ios::binary) << data;
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes& first) {
      Bytes p = first;
      for (;;) {
        FieldReader r(LogContext{}, p.data(), static_cast<int>(p.size()));
        int count = 0, number = 0;
        if (!r.readInt("c", count) || !r.readInt("n", number) || number == count || !s.next(p)) break;
      }
      PacketWriter w = replyWriter(100);
      w.addInt("retcode", 1);
      w.addInt("id", 31);
      s.send(w);
    });
    int storedId = 0;
    HubRequest req("127.0.0.1", hub.port(), kUpload);
    qarv::plugin::UploadOptions options;
    options.flagBytes = c.flagBytes;
    int result = req.upload(path, [](RequestBody& b) { return b.addText("login", "operator-a") && b.addInt("k", 4); },
                            [&](ReplyFields& r, int& code) { return r.readInt("r", code) && r.readInt("id", storedId); },
                            options);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(storedId, 31);
    auto packets = hub.packets();
    ASSERT_EQ(packets.size(), c.fragments.size());
    std::string received;
    for (size_t n = 0; n < packets.size(); ++n) {
      const Bytes& p = packets[n];
      EXPECT_EQ(p[0], 4);
      EXPECT_EQ(p[5], n + 1 == packets.size() ? c.lastFlag : 0);
      FieldReader r(LogContext{}, p.data(), static_cast<int>(p.size()));
      int count = 0, number = 0, k = 0, size = 0;
      std::string login;
      unsigned char buf[4096];
      ASSERT_TRUE(r.readInt("c", count) && r.readInt("n", number) && r.readText("login", login, 100) &&
                  r.readInt("k", k) && r.readBitString("data", buf, sizeof buf, size));
      EXPECT_EQ(count, static_cast<int>(c.fragments.size()));
      EXPECT_EQ(number, static_cast<int>(n + 1));
      EXPECT_EQ(size, c.fragments[n]);
      received.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    }
    EXPECT_EQ(received, data);
  }
  HubRequest missing("127.0.0.1", 1, kUpload);
  EXPECT_EQ(missing.upload(dir + "/no-such-file", nullptr, readResult()), kFileUnreadable);
}

TEST(HubRequestFiles, DownloadsHandEveryFragmentOverUntilTheLastPacket) {
  const std::string parts[] = {"first fragment,", "second,", "last"};
  ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
    for (int n = 1; n <= 3; ++n) {
      PacketWriter w = replyWriter();
      w.addInt("c", 3);
      w.addInt("n", n);
      w.addInt("total", 26);
      w.addBitString("data", parts[n - 1].data(), static_cast<int>(parts[n - 1].size()));
      s.send(w);
    }
  });
  std::string text;
  int total = 0;
  HubRequest req("127.0.0.1", hub.port(), kList);
  int result = req.download([](RequestBody& b) { return b.addInt("id", 5); },
                            [&](ReplyFields& r) { return r.readInt("total", total); },
                            [&](const unsigned char* d, int n) {
                              text.append(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
                              return true;
                            });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text, "first fragment,second,last");
  EXPECT_EQ(total, 26);
}

}  // namespace
}  // namespace qarv::plugin::test
