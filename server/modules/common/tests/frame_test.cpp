/*
 * Exercises the packet layer end to end: the 8-byte header, typed fields written and read back,
 * lists and files split over several packets, requests gathered from several packets, and pushes
 * to a listener. Most tests write bytes with PacketWriter or a sender built on it and read them
 * back with FieldReader, so both sides are held to one layout. Field names serve the log and are
 * not on the wire, so fields must be read in the order they were written. Tests that look at log
 * text use FrameTest, which gives each its own directory; the request and push tests run a real
 * server whose handler hands its results over under a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/wirelink/asn1.h"
#include "platform/wirelink/tests/wire_helpers.h"
#include "server/modules/common/packet_file.h"
#include "platform/wirelink/packet_header.h"
#include "server/modules/common/packet_list.h"
#include "server/modules/common/packet_push.h"
#include "platform/wirelink/session_packet.h"
#include "platform/toolbelt/secrets.h"
#include "server/modules/common/session_secret.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/common/module_request.h"
#include "server/modules/common/request_packets.h"
#include "tests/support/testenv.h"

namespace {

using namespace qarv::packet;
using wiretest::Bytes;

// The log file of this test program, fresh for each test.
class FrameTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test looks for its entries in a log
  // that was not set up.
  void SetUp() override {
    dir_ = qarv::test::makeTempDir("frame");
    ASSERT_EQ(set_logfile_path(dir_.c_str()), 1);
  }
  void TearDown() override { shutdown_logging(); }
  // Reads the whole file anew at each call, so it must be called after the step whose entry is
  // looked for. A file that cannot be opened gives an empty text.
  std::string logText() {
    std::ifstream in(get_logfile_name());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

const LogContext kList{"PROVISION", "ConfigTemplateList"};
// Bytes 6 and 7 give the length 8: a request of a header alone, without fields. Replies to it must
// begin 2, 3, 1, 4, 0, 0, with the first byte turned and the reply flag in byte 5 cleared.
const unsigned char kListRequest[8] = {1, 3, 1, 4, 0, 1, 0, 8};

// Keeps a copy of each packet a sender hands out. The sink holds a pointer to this object, so the
// object must stay in place and outlive the sink; returning true tells the sender to go on.
struct Captured {
  std::vector<Bytes> packets;
  PacketSink sink() {
    return [this](const unsigned char* p, int n) {
      packets.emplace_back(p, p + n);
      return true;
    };
  }
};

// Reads a list packet back: total, number and the records' (id, name).
struct ListPacket {
  // Starting at -1 keeps a field that was not read apart from the 0 that the packet of an empty
  // list really carries.
  int total = -1, number = -1;
  std::vector<std::pair<int, std::string>> records;
};
// Expects two integers, then sequences of an integer and a string until no further sequence is
// found. A failed read is reported as a test failure but does not stop the caller, which still
// gets what was gathered.
ListPacket readList(const Bytes& p) {
  ListPacket out;
  FieldReader r({}, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(r.readInt("total", out.total) && r.readInt("number", out.number));
  while (r.nextSequence("Parse Config Template")) {
    int id = 0;
    std::string name;
    EXPECT_TRUE(r.readInt("id", id) && r.readString("Name", name, 4096));
    out.records.emplace_back(id, name);
  }
  return out;
}

TEST(PacketHeader, CarriesTheTotalLengthBigEndian) {
  // The high byte stands first: 300 is 1 * 256 + 44, so byte 6 is 0x01 and byte 7 is 0x2C. A
  // length below 256 alone would not show a swap of a nonzero high byte.
  struct {
    int length;
    unsigned char hi, lo;
  } cases[] = {{8, 0x00, 0x08}, {300, 0x01, 0x2C}, {4096, 0x10, 0x00}};
  for (auto& c : cases) {
    unsigned char p[8] = {};
    Header h;
    h.kind = kRequest;
    h.module = 3;
    h.group = 2;
    h.command = 5;
    h.replyWanted = 1;
    h.length = static_cast<uint16_t>(c.length);
    writeHeader(p, h);
    EXPECT_EQ(p[6], c.hi);
    EXPECT_EQ(p[7], c.lo);
    Header back;
    ASSERT_TRUE(readHeader(p, 8, back));
    EXPECT_EQ(back.length, c.length);
    EXPECT_EQ(back.replyWanted, 1);
    // The reply keeps module, group and command so that it can be matched to its request; the kind
    // changes and the reply flag is cleared, though the request had it set.
    Header reply = replyHeaderFor(p);
    EXPECT_EQ(reply.kind, kReply);
    EXPECT_EQ(reply.module, 3);
    EXPECT_EQ(reply.group, 2);
    EXPECT_EQ(reply.command, 5);
    EXPECT_EQ(reply.replyWanted, 0);
  }
  // One byte less than a header: reading must be refused, not filled up from what lies behind the
  // array.
  const unsigned char shortPacket[7] = {};
  Header h;
  EXPECT_FALSE(readHeader(shortPacket, 7, h));
}

// Eight header bytes and an INTEGER of three (tag 0x02, length 1, value 1) make 11, which is also
// what byte 7 says. The 40 in the request is its own length and must not be carried into the
// reply.
TEST(PacketWriterTest, ReplyOfOneIntegerAndItsLength) {
  const unsigned char request[8] = {1, 3, 1, 1, 0, 1, 0, 40};
  PacketWriter w({"PROVISION", "AddConfigTemplate"}, 100);
  w.setReplyHeaderFor(request);
  ASSERT_TRUE(w.addInt("retcode", 1));
  const unsigned char* p = w.finish();
  EXPECT_EQ(w.length(), 11);
  EXPECT_EQ((Bytes{p, p + 11}), (Bytes{2, 3, 1, 1, 0, 0, 0, 11, 0x02, 0x01, 0x01}));
}

// The limit of 20 counts the header: 8 bytes and 3 for the integer leave 9, while the string needs
// 22 with its tag and length. The integer after it would fit in those 9 bytes, so its refusal
// shows that a failure sticks to the writer.
TEST_F(FrameTest, WriterLogsTheFieldThatDoesNotFitAndStops) {
  PacketWriter w({"PROVISION", "AddConfigTemplate"}, 20);
  w.setHeader(kReply, 3, 1, 1, 0);
  EXPECT_TRUE(w.addInt("retcode", 1));
  EXPECT_FALSE(w.addString("Name", std::string(20, 'n')));
  EXPECT_FALSE(w.addInt("id", 5)) << "later fields fail too";
  EXPECT_TRUE(w.failed());
  std::string log = logText();
  EXPECT_NE(log.find("[PROVISION] AddConfigTemplate asn_build_string 'Name' failed : "), std::string::npos) << log;
  EXPECT_EQ(log.find("'id'"), std::string::npos) << "only the first failure is logged";
}

TEST_F(FrameTest, ReaderGivesFieldsByNameAndLogsTheFirstFailure) {
  PacketWriter w({});
  w.setHeader(kRequest, 3, 1, 1, 1);
  w.addString("Login operator", "admin");
  w.addString("Name", std::string(100, 'a'));
  // The same field is written once as NULL and once as text, to take both ways through
  // readNullOrString; NULL must come back as an empty string.
  w.addNull("Desc");
  w.addString("Desc", "text");
  w.addString("Name", std::string(101, 'b'));
  w.addInt("Type", 3);
  const unsigned char* p = w.finish();

  FieldReader r({"PROVISION", "AddConfigTemplate"}, p, w.length());
  std::string login, name, d1, d2, tooLong;
  int type = 0;
  EXPECT_TRUE(r.readString("Login operator", login, 101));
  EXPECT_TRUE(r.readString("Name", name, 101)) << "100 characters fit a 101-byte buffer";
  EXPECT_TRUE(r.readNullOrString("Desc", d1, 257));
  EXPECT_TRUE(r.readNullOrString("Desc", d2, 257));
  EXPECT_FALSE(r.readString("Name", tooLong, 101)) << "101 characters do not";
  // This field is well formed and would be readable by itself. It fails because the reader stays
  // failed after the text that was too long, which is also why the log must not name it.
  EXPECT_FALSE(r.readInt("Type", type));
  EXPECT_EQ(login, "admin");
  EXPECT_EQ(name, std::string(100, 'a'));
  EXPECT_EQ(d1, "");
  EXPECT_EQ(d2, "text");
  EXPECT_TRUE(tooLong.empty());
  std::string log = logText();
  EXPECT_NE(log.find("AddConfigTemplate asn_parse_string 'Name' failed : text of 101 bytes does not fit a buffer "
                     "of 101"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("'Type'"), std::string::npos);
}

TEST_F(FrameTest, ReaderFailsOnAFieldOfAnotherKindOrAShortPacket) {
  // A header giving the length 11, then an INTEGER of value 7. The first reader asks it for a
  // string; the second is told of 8 bytes only, so it must not see the integer although the array
  // holds it.
  const unsigned char intBody[] = {1, 3, 1, 2, 0, 1, 0, 11, 0x02, 0x01, 0x07};
  std::string s;
  FieldReader r1({"PROVISION", "ModifyConfigTemplate"}, intBody, sizeof intBody);
  EXPECT_FALSE(r1.readString("Login operator", s, 101));
  int v = 0;
  FieldReader r2({"PROVISION", "ModifyConfigTemplate"}, intBody, 8);
  EXPECT_FALSE(r2.readInt("id", v)) << "the length given bounds the read";
  std::string log = logText();
  EXPECT_NE(log.find("ModifyConfigTemplate asn_parse_string 'Login operator' failed : expected OCTET STRING"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ModifyConfigTemplate asn_parse_int 'id' failed : "), std::string::npos) << log;
}

// A zero byte would cut a text short where it is stored or compared ("a\0b" taken for "a"): texts
// holding one are refused; only zero bytes that pad a BIT STRING text at its end are dropped.
TEST_F(FrameTest, TextsHoldingAZeroByteAreRefused) {
  struct Case {
    const char* what;
    bool bits;
    std::string sent;
    bool read;
    std::string value;
  };
  // Texts with a zero byte are built with an explicit length, since a string made from the bare
  // literal would end at the first zero. Where reading is to fail, the expected value is not
  // looked at.
  const Case cases[] = {
      {"octets", false, "ab", true, "ab"},
      {"octets, zero inside", false, std::string("a\0b", 3), false, ""},
      {"octets, zero at the end", false, std::string("ab\0", 3), false, ""},
      {"bits", true, "ab", true, "ab"},
      {"bits, zero inside", true, std::string("a\0b", 3), false, ""},
      {"bits, zeros padding the end", true, std::string("ab\0\0", 4), true, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketWriter w({}, 100);
    w.setHeader(1, 1, 4, 2, 0);
    ASSERT_TRUE(c.bits ? w.addBitString("Name", c.sent.data(), static_cast<int>(c.sent.size()))
                       : w.addString("Name", c.sent));
    const unsigned char* p = w.finish();
    FieldReader r({"ADMIN", "AddOperGroup"}, p, w.length());
    // A value no case expects, so a read that reports success without filling the string is found
    // out.
    std::string value = "untouched";
    const bool read = c.bits ? r.readNullOrBitText("Name", value, 64) : r.readText("Name", value, 64);
    EXPECT_EQ(read, c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_NE(logText().find("AddOperGroup asn_parse_string 'Name' failed : text of 3 bytes holds a zero byte"),
            std::string::npos);
}

// A comparison that stopped at the first zero byte would accept the second and third cases, whose
// first 32 bytes are the secret. The whole text sent must match, in length as well as in content.
TEST(SessionPacket, TheWholeSecretCountsItsLengthIncluded) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string sent;
    bool matches;
  };
  const Case cases[] = {
      {"the secret", secret, true},
      {"a zero byte and more behind it", secret + std::string(1, '\0') + "xyz", false},
      {"a zero byte behind it", secret + std::string(1, '\0'), false},
      {"one byte short", secret.substr(0, 31), false},
      {"one byte more", secret + "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> p = sessionPacket(1, c.sent);
    ASSERT_FALSE(p.empty());
    // A fresh zeroed connection for each case, so that no secret taken in an earlier one can
    // decide this one.
    wirelink_conn conn{};
    ASSERT_TRUE(takeSessionPacket(&conn, p.data(), static_cast<int>(p.size())));
    EXPECT_EQ(connectionHasSecret(&conn, secret), c.matches);
  }
}

// The first integer of each packet counts packets, not records: 23 records at 10 a packet give 10,
// 10 and 3, so each of the three says total 3 and they are numbered 1 to 3.
TEST(ListReply, SplitsRecordsIntoPacketsOfK) {
  struct {
    int records, perPacket;
    std::vector<int> perPacketSeen;
  } cases[] = {{1, 5, {1}}, {5, 5, {5}}, {6, 5, {5, 1}}, {10, 10, {10}}, {11, 10, {10, 1}}, {23, 10, {10, 10, 3}}};
  for (auto& c : cases) {
    Captured out;
    ListReplyWriter list(kList, kListRequest, c.perPacket);
    ASSERT_TRUE(list.send(out.sink(), static_cast<size_t>(c.records), [](PacketWriter& w, size_t i) {
      return w.addInt("id", static_cast<int>(i) + 1) && w.addString("Name", "template " + std::to_string(i));
    }));
    ASSERT_EQ(out.packets.size(), c.perPacketSeen.size()) << c.records;
    // Runs on across the packets and is not reset, so a record lost, doubled or swapped at a
    // packet border breaks the sequence of ids.
    int next = 1;
    for (size_t k = 0; k < out.packets.size(); ++k) {
      const Bytes& p = out.packets[k];
      EXPECT_EQ((Bytes{p.begin(), p.begin() + 6}), (Bytes{2, 3, 1, 4, 0, 0}));
      EXPECT_EQ((p[6] << 8) | p[7], static_cast<int>(p.size()));
      ListPacket lp = readList(p);
      EXPECT_EQ(lp.total, static_cast<int>(c.perPacketSeen.size()));
      EXPECT_EQ(lp.number, static_cast<int>(k) + 1);
      ASSERT_EQ(static_cast<int>(lp.records.size()), c.perPacketSeen[k]);
      for (auto& [id, name] : lp.records) {
        EXPECT_EQ(id, next);
        EXPECT_EQ(name, "template " + std::to_string(next - 1));
        ++next;
      }
    }
  }
}

// Both ways count as success. By default no packet goes out; with SendZeroPacket one goes out
// whose total and number are both 0, which tells the client that the list is empty.
TEST(ListReply, EmptyListSendsNothingOrOneZeroPacket) {
  auto none = [](PacketWriter&, size_t) { return true; };
  Captured a, b;
  EXPECT_TRUE(ListReplyWriter(kList, kListRequest, 5).send(a.sink(), 0, none));
  EXPECT_TRUE(a.packets.empty());
  EXPECT_TRUE(ListReplyWriter(kList, kListRequest, 5).send(b.sink(), 0, none, ListReplyWriter::Empty::SendZeroPacket));
  ASSERT_EQ(b.packets.size(), 1u);
  ListPacket lp = readList(b.packets[0]);
  EXPECT_EQ(lp.total, 0);
  EXPECT_EQ(lp.number, 0);
  EXPECT_TRUE(lp.records.empty());
}

TEST(ListReply, LongRecordsGoFewerToAPacketAndAreNeverCut) {
  Captured out;
  // Each name takes at least 900 bytes, so at most four records fit into 4096 bytes and the limit
  // of 10 is not reached.
  const int n = 25;
  ListReplyWriter list(kList, kListRequest, 10);
  ASSERT_TRUE(list.send(out.sink(), n, [](PacketWriter& w, size_t i) {
    return w.addInt("id", static_cast<int>(i)) && w.addString("Name", std::string(900 + i, 'x'));
  }));
  int seen = 0;
  for (size_t k = 0; k < out.packets.size(); ++k) {
    EXPECT_LE(out.packets[k].size(), 4096u);
    ListPacket lp = readList(out.packets[k]);
    EXPECT_EQ(lp.total, static_cast<int>(out.packets.size()));
    for (auto& [id, name] : lp.records) {
      EXPECT_EQ(id, seen);
      EXPECT_EQ(name.size(), 900u + static_cast<size_t>(seen));
      ++seen;
    }
  }
  EXPECT_EQ(seen, n);
  // By count alone 25 records would go into 3 packets of 10, 10 and 5. More than 3 proves that the
  // size did the splitting.
  EXPECT_GT(out.packets.size(), 3u);
}

// The first two records are short and would fit; the third, of 5000 characters, fits no packet.
// That not even the first two go out means the list must be laid out whole before sending, as the
// total in the first packet requires anyway.
TEST_F(FrameTest, RecordTooLongForAnyPacketIsLoggedAndNothingIsSent) {
  Captured out;
  ListReplyWriter list(kList, kListRequest, 5);
  EXPECT_FALSE(list.send(out.sink(), 3, [](PacketWriter& w, size_t i) {
    return w.addInt("id", 1) && w.addString("Name", std::string(i == 2 ? 5000 : 10, 'x'));
  }));
  EXPECT_TRUE(out.packets.empty());
  EXPECT_NE(logText().find("ConfigTemplateList asn_build_string 'Name' failed : "), std::string::npos);
}

// The list as it was laid out when every record was written twice: a scratch pass for the sizes,
// then each packet written field by field. The writer's bytes must not differ from it.
std::vector<Bytes> listWrittenTwice(int perPacket, int packetSize, size_t count,
                                    const ListReplyWriter::WriteRecord& write) {
  // The 12 bytes kept free hold the total and the number, each an INTEGER of at most 6 bytes: tag,
  // length and up to four bytes of a 32-bit value. A packet of 4096 thus leaves 4076 for records.
  const int room = packetSize - kHeaderSize - 12;
  std::vector<int> plan;
  int used = 0, inPacket = 0;
  for (size_t i = 0; i < count; ++i) {
    // The scratch limit counts the header too, so its body can grow to exactly the room above; a
    // record that fits no packet fails here.
    PacketWriter scratch(kList, packetSize - 12);
    // The sequence number runs over the whole list from 1 and is the same one the second pass
    // uses, so the size measured is the size written.
    EXPECT_TRUE(scratch.addSequence(nullptr, static_cast<int>(i + 1)) && write(scratch, i));
    const int size = scratch.bodyLength();
    // A packet is opened for the very first record, when the count is reached, or when the record
    // would overrun the room. The first condition also makes sure that plan has an entry before
    // its last one is counted up. Six records at 5 a packet give the plan 5, 1.
    if (inPacket == 0 || inPacket == perPacket || used + size > room) {
      plan.push_back(0);
      used = inPacket = 0;
    }
    ++plan.back();
    ++inPacket;
    used += size;
  }
  std::vector<Bytes> packets;
  // Not reset between packets: each takes up the records where the one before it ended.
  size_t index = 0;
  for (size_t n = 0; n < plan.size(); ++n) {
    PacketWriter w(kList, packetSize);
    w.setHeader(2, 3, 1, 4, 0);
    EXPECT_TRUE(w.addInt(nullptr, static_cast<int>(plan.size())) && w.addInt(nullptr, static_cast<int>(n + 1)));
    for (int r = 0; r < plan[n]; ++r, ++index)
      EXPECT_TRUE(w.addSequence(nullptr, static_cast<int>(index + 1)) && write(w, index));
    const unsigned char* p = w.finish();
    packets.emplace_back(p, p + w.length());
  }
  return packets;
}

TEST(ListReply, BytesEqualTheListWrittenTwice) {
  // Records of mixed kinds and lengths; the long ones leave a packet part empty and span packets.
  auto mixed = [](PacketWriter& w, size_t i) {
    // Name lengths run from 0 to 902: record 0 has an empty name, record 6 has 900 characters. The
    // last integer takes one byte of content for -1 and four for 0x7fffffff, so record sizes
    // change in small steps as well and test the packet border closely.
    return w.addInt("id", static_cast<int>(i * 977)) && w.addString("Name", std::string(i % 7 * 150 + i % 3, 'a' + i % 26)) &&
           w.addNullOrString("Desc", i % 2 ? "" : "text") && w.addInt("big", i % 5 ? -1 : 0x7fffffff);
  };
  auto tiny = [](PacketWriter& w, size_t i) { return w.addInt("id", static_cast<int>(i)); };
  // With 4096 records allowed the bytes decide, since not even the tiny records fit that often
  // into a packet. With 1 or 3 allowed the count decides, and the 1024 case checks that the room
  // follows the packet size given.
  struct {
    int perPacket, packetSize;
    size_t count;
    ListReplyWriter::WriteRecord write;
  } cases[] = {{5, kMaxPacket, 1, mixed},    {5, kMaxPacket, 23, mixed},     {4096, kMaxPacket, 500, mixed},
               {3, kMaxPacket, 10, tiny},    {4096, kMaxPacket, 40000, tiny}, {10, 1024, 61, mixed},
               {1, kMaxPacket, 4, mixed}};
  for (auto& c : cases) {
    Captured out;
    ASSERT_TRUE(ListReplyWriter(kList, kListRequest, c.perPacket, c.packetSize).send(out.sink(), c.count, c.write));
    const std::vector<Bytes> expected = listWrittenTwice(c.perPacket, c.packetSize, c.count, c.write);
    ASSERT_EQ(out.packets.size(), expected.size()) << c.count << " records, " << c.perPacket << " a packet";
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(out.packets[k], expected[k]) << "packet " << k + 1;
  }
}

// A second call for a record would leave the bytes sent unchanged, so the comparison with the list
// written twice cannot notice it; the calls are counted here instead.
TEST(ListReply, WritesEachRecordOnce) {
  std::vector<int> calls(300);
  Captured out;
  ASSERT_TRUE(ListReplyWriter(kList, kListRequest, 7).send(out.sink(), calls.size(), [&](PacketWriter& w, size_t i) {
    ++calls[i];
    return w.addString("Name", std::string(200, 'n'));
  }));
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], 1) << i;
}

TEST(LargeListTurn, HalfThePoolGoesToLargeListsAndTheRestWait) {
  struct {
    // Half the pool rounded down, at least 1 and at most 8: 3 gives 1, 4 gives 2, and 20 gives 8
    // rather than 10.
    int pool, atOnce;
  } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {20, 8}, {200, 8}};
  for (auto& c : cases) EXPECT_EQ(qarv::modules::LargeListTurn::atOnce(c.pool), c.atOnce) << c.pool;

  // Without a pool one list at a time; the others wait, are not refused, and go in the order they came.
  using qarv::modules::LargeListTurn;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> later;
  {
    LargeListTurn first(nullptr);
    // Each thread is started only after the one before it is counted as waiting; that fixes the
    // order of arrival which the end of the test compares with. The index is captured by value
    // because the loop goes on changing it.
    for (int i = 1; i <= 3; ++i) {
      later.emplace_back([&, i] {
        // Declared before the lock and therefore given back after it: the entry in order is made
        // while the turn is still held, so the entries follow the order of the turns.
        LargeListTurn turn(nullptr);
        std::lock_guard lock(m);
        order.push_back(i);
      });
      while (LargeListTurn::waiting() < i) std::this_thread::yield();
    }
    EXPECT_EQ(LargeListTurn::building(), 1);
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty()) << "the others wait their turn";
  }
  // Joining must wait until the block has ended. Inside it the first turn is still held, and the
  // threads waiting for it would never finish.
  for (std::thread& t : later) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(LargeListTurn::building(), 0);
  EXPECT_EQ(LargeListTurn::waiting(), 0);
}

// Twenty records at 5 a packet make four packets. The sink accepts the first and refuses the
// second, so a count of 2 shows that the third and fourth were not tried.
TEST(ListReply, StopsAtTheFirstPacketThatCannotBeSent) {
  int sent = 0;
  PacketSink failing = [&](const unsigned char*, int) { return ++sent < 2; };
  ListReplyWriter list(kList, kListRequest, 5);
  EXPECT_FALSE(list.send(failing, 20, [](PacketWriter& w, size_t i) { return w.addInt("id", static_cast<int>(i)); }));
  EXPECT_EQ(sent, 2);
}

// A file of `size` bytes with a recognisable pattern.
std::FILE* patternFile(long long size, Bytes& content) {
  std::FILE* f = std::tmpfile();
  content.resize(static_cast<size_t>(size));
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 251);
  if (size) std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  return f;
}

TEST(FileChunks, DownloadSendsChunksOf4050AndNothingForAnEmptyFile) {
  const unsigned char request[8] = {1, 3, 1, 5, 0, 1, 0, 11};
  struct {
    long long size;
    // The last chunk holds the rest: 9000 is 4050 + 4050 + 900, and 4051 leaves a second chunk of
    // one byte. An empty file gives no packet, yet the call succeeds.
    std::vector<int> chunks;
  } cases[] = {{0, {}}, {1, {1}}, {4050, {4050}}, {4051, {4050, 1}}, {9000, {4050, 4050, 900}}};
  for (auto& c : cases) {
    Bytes content;
    std::FILE* f = patternFile(c.size, content);
    ASSERT_EQ(fileSize(f), c.size);
    Captured out;
    ASSERT_TRUE(sendFileDownload({"PROVISION", "ConfigTemplateContent"}, out.sink(), request, f, c.size,
                                 [&](PacketWriter& w) { return w.addInt("ContentLen", static_cast<int>(c.size)); }));
    std::fclose(f);
    ASSERT_EQ(out.packets.size(), c.chunks.size()) << c.size;
    Bytes got;
    for (size_t k = 0; k < out.packets.size(); ++k) {
      const Bytes& p = out.packets[k];
      EXPECT_LE(p.size(), 4096u);
      EXPECT_EQ((Bytes{p.begin(), p.begin() + 4}), (Bytes{2, 3, 1, 5}));
      FieldReader r({}, p.data(), static_cast<int>(p.size()));
      int total = 0, number = 0, len = 0;
      Chunk chunk;
      ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number) && r.readInt("ContentLen", len) &&
                  r.readChunk("content", chunk));
      EXPECT_EQ(total, static_cast<int>(c.chunks.size()));
      EXPECT_EQ(number, static_cast<int>(k) + 1);
      // The field added by the callback stands between the packet number and the chunk and gives
      // the size of the whole file, so all three packets of the 9000-byte file say 9000.
      EXPECT_EQ(len, c.size);
      EXPECT_EQ(chunk.size, c.chunks[k]);
      got.insert(got.end(), chunk.data, chunk.data + chunk.size);
    }
    EXPECT_EQ(got, content);
  }
}

TEST(FileChunks, PushSendsAnEmptyFileAsOnePacketAndChunksOf3850) {
  struct {
    long long size;
    std::vector<int> chunks;
  } cases[] = {{0, {0}}, {3850, {3850}}, {3851, {3850, 1}}, {7700, {3850, 3850}}};
  for (auto& c : cases) {
    Bytes content;
    std::FILE* f = patternFile(c.size, content);
    std::vector<int> seen;
    Bytes got;
    ASSERT_TRUE(forEachFileChunk(f, c.size, kPushChunk, EmptyRead::IsSent,
                                 [&](int total, int number, const unsigned char* d, int n) {
                                   EXPECT_EQ(total, static_cast<int>(c.chunks.size()));
                                   // Checked before this chunk is added to seen, hence the + 1:
                                   // numbers start at 1 and leave no gap.
                                   EXPECT_EQ(number, static_cast<int>(seen.size()) + 1);
                                   seen.push_back(n);
                                   got.insert(got.end(), d, d + n);
                                   return true;
                                 }));
    std::fclose(f);
    EXPECT_EQ(seen, c.chunks) << c.size;
    EXPECT_EQ(got, content);
  }
  // The division rounds up, 8101 needing a third packet for one byte, but the result is at least
  // 1. Zero bytes count as one packet here, although the download above sends none for an empty
  // file.
  EXPECT_EQ(packetCount(0, kFileChunk), 1);
  EXPECT_EQ(packetCount(8100, kFileChunk), 2);
  EXPECT_EQ(packetCount(8101, kFileChunk), 3);
}

// Requests over several packets, read by a handler on a real server.
struct Received {
  std::mutex mu;
  std::vector<int> ids;
  int dispatches = 0;
  // The handler's loop cannot end with Packet, so this value means that no result has been stored
  // yet.
  MultiPacketRequest::Step end = MultiPacketRequest::Step::Packet;
  bool finished = false;
  std::atomic<bool> started{false};
};

// The handler keeps a reference to rec, so each test declares rec before its server: the server is
// then destroyed first.
wiretest::Handler deleteTaskHandler(Received& rec, int recvTimeoutMs) {
  return [&rec, recvTimeoutMs](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
    rec.started = true;
    LogContext log{"PROVISION", "DeleteTask"};
    MultiPacketRequest req(log, s, c, p, n, recvTimeoutMs);
    std::vector<int> ids;
    std::string login;
    MultiPacketRequest::Step step;
    // Each packet repeats the login before its own items, and the ids of all packets are gathered
    // in one list. The loop ends when the request is complete, fails or is stopped.
    while ((step = req.next()) == MultiPacketRequest::Step::Packet) {
      FieldReader& r = req.reader();
      if (!r.readString("Login operator", login, 101)) {
        // The step still says Packet at this point, so the failure has to be entered by hand
        // before leaving the loop.
        step = MultiPacketRequest::Step::Failed;
        break;
      }
      while (r.nextSequence("Delete Task")) {
        int id = 0;
        // Leaves the inner loop only; the check of r.failed() behind it turns the broken item into
        // a failed request.
        if (!r.readInt("id", id)) break;
        ids.push_back(id);
      }
      if (r.failed()) {
        step = MultiPacketRequest::Step::Failed;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> g(rec.mu);
      ++rec.dispatches;
      rec.ids = ids;
      rec.end = step;
      rec.finished = true;
    }
    // A request that failed or was stopped gets no reply, nor does a complete one that asked for
    // none. Otherwise the reply carries the number of ids gathered.
    if (step != MultiPacketRequest::Step::Done || !req.replyWanted()) return;
    PacketWriter w(log, 100);
    w.setReplyHeaderFor(p);
    w.addInt("retcode", static_cast<int>(ids.size()));
    w.sendTo(c);
  };
}

// One packet of a DeleteTask request: total, number, login, items.
Bytes deletePacket(int total, int number, std::vector<int> ids, int flag) {
  PacketWriter w({});
  w.setHeader(kRequest, 3, 2, 5, static_cast<uint8_t>(flag));
  // Despite the two names, the first field carries how many packets there are and the second which
  // of them this is.
  w.addInt("ptknumber", total);
  w.addInt("ptkcount", number);
  w.addString("Login operator", "admin");
  for (int id : ids) {
    w.addSequence(nullptr, id);
    w.addInt("id", id);
  }
  const unsigned char* p = w.finish();
  return Bytes(p, p + w.length());
}

// The flags differ within a request to show which one counts: 1, 1, 0 gets no reply and 0, 0, 1
// gets one. Each packet brings two ids, so a reply to three packets says 6.
TEST(MultiPacket, AnsweredOnceAfterTheLastPacketByItsFlag) {
  struct {
    std::vector<int> flags;
    bool answered;
  } cases[] = {{{1, 1, 0}, false}, {{0, 0, 1}, true}, {{1}, true}, {{0}, false}};
  for (auto& c : cases) {
    Received rec;
    wiretest::TestServer server(deleteTaskHandler(rec, 5000));
    wiretest::Client client(server.port());
    int total = static_cast<int>(c.flags.size());
    for (int k = 1; k <= total; ++k)
      ASSERT_EQ(client.send(deletePacket(total, k, {k * 10, k * 10 + 1}, c.flags[static_cast<size_t>(k - 1)])), 0);
    Bytes reply;
    int rc = client.recv(reply, c.answered ? 5000 : 300);
    // Where no reply is due, the timeout of recv does not tell whether the handler has ended; its
    // results may be read only after finished is set.
    ASSERT_TRUE(wiretest::waitFor([&] {
      std::lock_guard<std::mutex> g(rec.mu);
      return rec.finished;
    }));
    std::lock_guard<std::mutex> g(rec.mu);
    EXPECT_EQ(rec.dispatches, 1);
    EXPECT_EQ(rec.end, MultiPacketRequest::Step::Done);
    EXPECT_EQ(rec.ids.size(), 2u * static_cast<size_t>(total));
    if (c.answered) {
      ASSERT_EQ(rc, 0);
      FieldReader r({}, reply.data(), static_cast<int>(reply.size()));
      int retcode = 0;
      ASSERT_TRUE(r.readInt("retcode", retcode));
      EXPECT_EQ(retcode, 2 * total);
      EXPECT_EQ(client.recv(reply, 200), WIRELINK_E_TIMEOUT) << "one reply only";
    } else {
      EXPECT_EQ(rc, WIRELINK_E_TIMEOUT);
    }
  }
}

// The third of three packets is never sent. The client waits 1000 ms, well beyond the handler's
// 200, and both packets ask for a reply, so the silence comes from the failure and not from the
// flag.
TEST_F(FrameTest, MissingPacketIsLoggedAndNotAnswered) {
  Received rec;
  wiretest::TestServer server(deleteTaskHandler(rec, 200));
  wiretest::Client client(server.port());
  ASSERT_EQ(client.send(deletePacket(3, 1, {1}, 1)), 0);
  ASSERT_EQ(client.send(deletePacket(3, 2, {2}, 1)), 0);
  Bytes reply;
  EXPECT_EQ(client.recv(reply, 1000), WIRELINK_E_TIMEOUT);
  ASSERT_TRUE(wiretest::waitFor([&] {
    std::lock_guard<std::mutex> g(rec.mu);
    return rec.finished;
  }));
  EXPECT_EQ(rec.end, MultiPacketRequest::Step::Failed);
  EXPECT_NE(logText().find("[PROVISION] DeleteTask recvData failed."), std::string::npos);
}

TEST_F(FrameTest, PacketsOutOfOrderEndTheRequest) {
  struct {
    // In turn: the request starts with number 2, number 1 comes twice, the total changes from 2 to
    // 3 on the way, and the number exceeds the total.
    std::vector<std::pair<int, int>> packets;  // (total, number)
  } cases[] = {{{{3, 2}}}, {{{2, 1}, {2, 1}}}, {{{2, 1}, {3, 2}}}, {{{1, 2}}}};
  for (auto& c : cases) {
    Received rec;
    wiretest::TestServer server(deleteTaskHandler(rec, 2000));
    wiretest::Client client(server.port());
    for (auto [total, number] : c.packets) ASSERT_EQ(client.send(deletePacket(total, number, {5}, 1)), 0);
    ASSERT_TRUE(wiretest::waitFor([&] {
      std::lock_guard<std::mutex> g(rec.mu);
      return rec.finished;
    }));
    EXPECT_EQ(rec.end, MultiPacketRequest::Step::Failed);
  }
  EXPECT_NE(logText().find("DeleteTask packet "), std::string::npos);
}

TEST_F(FrameTest, ServerStopEndsAWaitingRequestSilently) {
  Received rec;
  // A minute's wait for the next packet, so that the handler's end must come from closing the
  // server and not from its own timeout.
  wiretest::TestServer server(deleteTaskHandler(rec, 60000));
  wiretest::Client client(server.port());
  ASSERT_EQ(client.send(deletePacket(2, 1, {1}, 1)), 0);
  // Once the handler runs it waits for packet 2 (or sees the stop flag first): close under it.
  ASSERT_TRUE(wiretest::waitFor([&] { return rec.started.load(); }));
  server.close();
  std::lock_guard<std::mutex> g(rec.mu);
  // Checked without waiting: close() must not return while the handler is still running.
  ASSERT_TRUE(rec.finished) << "close returns after the handler";
  EXPECT_EQ(rec.end, MultiPacketRequest::Step::Stopped);
  EXPECT_EQ(logText().find("DeleteTask"), std::string::npos) << "given up without a log entry";
}

TEST(Push, OpensWithTheSessionSecretAndFailsFastWithoutAListenerOrASecret) {
  std::mutex mu;
  std::vector<Bytes> got;
  std::string secretSeen;
  wiretest::TestServer listener([&](wirelink_server*, wirelink_conn* conn, const unsigned char* p, int n) {
    std::lock_guard<std::mutex> g(mu);
    // The session packet opens the connection and is taken out here, so got holds just the packets
    // pushed after it.
    if (takeSessionPacket(conn, p, n)) return;
    secretSeen = std::string(connectionSecret(conn));
    got.emplace_back(p, p + n);
  });
  const std::string secret = qarv::modules::newSessionSecret();
  // A value derived from the session's secret goes to the listener, so what the listener sees must
  // neither contain that secret nor equal the hash kept for the session.
  const std::string pushSecret = toolbelt::pushSecretOf(secret);
  ASSERT_EQ(pushSecret.size(), 64u);
  EXPECT_EQ(pushSecret.find(secret), std::string::npos) << "not the secret";
  EXPECT_NE(pushSecret, qarv::modules::sessionSecretHash(secret)) << "not what finds the session either";
  {
    PushConnection push;
    ASSERT_TRUE(push.open("127.0.0.1", listener.port(), 3, pushSecret));
    for (int k = 1; k <= 3; ++k) {
      PacketWriter w({"PROVISION", "ExportConfigFile"});
      w.setHeader(kFileFragment, 3, 4, 16, 0);
      w.addInt("pkt_number", 3);
      w.addInt("pkt_count", k);
      EXPECT_TRUE(push.send(w));
    }
  }
  ASSERT_TRUE(wiretest::waitFor([&] {
    std::lock_guard<std::mutex> g(mu);
    return got.size() == 3;
  }));
  EXPECT_EQ(got[2][0], kFileFragment);
  EXPECT_EQ(secretSeen, pushSecret) << "the push value goes out, never the session's secret";

  PushConnection none;
  // A listener is up on this port, so the empty secret alone makes this fail; in the next attempt
  // the secret is good and the listener is missing.
  EXPECT_FALSE(none.open("127.0.0.1", listener.port(), 3, "")) << "no session, no push";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(none.open("127.0.0.1", qarv::test::freeTcpPort(), 3, pushSecret));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  // Neither attempt opened this connection, so even a packet of full header length must be
  // refused.
  EXPECT_FALSE(none.send(reinterpret_cast<const unsigned char*>("12345678"), 8));
}

}  // namespace
