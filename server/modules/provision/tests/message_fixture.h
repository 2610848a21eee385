#pragma once
// The module behind a real wirelink server on loopback, with its own database and file tree, and
// the operator-side exchanges the tests need.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/toolbelt/log.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/provision/provision.h"
#include "server/modules/provision/tests/operator_client.h"
#include "server/modules/provision/tests/store_fixture.h"

namespace provtest {

constexpr int kChunk = 4050;

// One record of a list reply or one reply's fields, read generically.
struct Reply {
  std::vector<int> ints;
};

// A save's answer: the result, then the counter the record holds now, or who changed it and when.
struct SaveAnswer {
  int result = 0, seq = -1, when = 0;
  std::string who;
};
inline SaveAnswer readSaveAnswer(const std::optional<Packet>& p) {
  SaveAnswer a;
  if (!p) return a;
  FieldReader r = p->reader();
  EXPECT_TRUE(r.readInt("retcode", a.result));
  if (a.result == -2)
    EXPECT_TRUE(r.readString("Modifier", a.who, 101) && r.readInt("ModifyTime", a.when));
  else if (r.remaining() > 0)
    EXPECT_TRUE(r.readInt("ModifySeq", a.seq));
  return a;
}

class MessageTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    qarv::modules::setRefusalLogInterval(std::chrono::milliseconds(0));  // each refusal leaves its record
    if (HasFatalFailure()) return;
    // The requests below act for "admin", who holds every right, from the loopback address.
    adminSession_ = qarv::modules::test::openActingSession(*db_);
    logDir_ = root_ + "/log";
    std::filesystem::create_directories(logDir_);
    set_logfile_path(logDir_.c_str());
    server_ = wirelink_server_create(&MessageTest::dispatch, pool_);
    ASSERT_NE(server_, nullptr);
    int rc = -1;
    for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
      int err = 0;
      port_ = qarv::test::freeTcpPort();
      rc = wirelink_server_open(server_, 1, "127.0.0.1", port_, 16, &err);
    }
    ASSERT_EQ(rc, 0);
    wirelink_server_set_recv_timeout(server_, 10000);
  }

  void TearDown() override {
    if (server_) wirelink_server_destroy(server_);
    StoreTest::TearDown();
  }

  // Waits until no handler runs any more: every connection is ended.
  void stopServer() {
    if (server_) wirelink_server_close(server_);
  }

  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
    provisionRequestMain(server, conn, static_cast<DbPool*>(server->user), packet, length);
  }

  // The module's log so far.
  std::string logText() const { return readFile(get_logfile_name()); }
  void waitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logText().find(text) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no log entry " << text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // ---- operation log
  std::string operTable() const { return GOperLog::tableNameFor(static_cast<int64_t>(std::time(nullptr))); }
  long operRows() { return db_->rowCount("SELECT ID FROM " + operTable()); }
  struct OperRow {
    std::string op, ip, desc, result, why, module;
  };
  std::vector<OperRow> operRowsAll() {
    std::vector<OperRow> rows;
    MYSQL* c = db_->connection();
    std::string sql = "SELECT OPERATOR, IPADDRESS, OPERDESC, RESULT, FAILREASON, MODULEID FROM " + operTable() +
                      " ORDER BY ID";
    if (mysql_query(c, sql.c_str()) != 0) return rows;  // no table: no rows
    MYSQL_RES* res = mysql_store_result(c);
    while (MYSQL_ROW r = mysql_fetch_row(res)) rows.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    mysql_free_result(res);
    return rows;
  }

  // ---- single exchanges
  std::optional<Packet> exchange(PacketWriter& w, OperatorClient* keep = nullptr) {
    OperatorClient own(port_);
    OperatorClient& c = keep ? *keep : own;
    if (!c.send(w)) return std::nullopt;
    return c.receive();
  }

  // Reads `n` INTEGERs from the body of a reply.
  static std::vector<int> ints(const Packet& p, int n) {
    FieldReader r = p.reader();
    std::vector<int> v(static_cast<size_t>(n));
    for (int& x : v)
      if (!r.readInt("x", x)) ADD_FAILURE() << "reply shorter than " << n << " integers";
    return v;
  }

  // AddConfigTemplate: {retcode, id, CreateTime}.
  std::vector<int> addTemplate(const std::string& name, int type = 1, const std::string& desc = "d",
                               int replyWanted = 1) {
    auto w = request(1, 1, 1, replyWanted);
    w->addString("l", "admin");
    w->addString("n", name);
    w->addInt("t", type);
    w->addString("d", desc);
    auto p = exchange(*w);
    if (!p) return {};
    return ints(*p, 3);
  }

  // Sends an upload of `data` in 4050-byte chunks: `packets` packets from number `from` (-1: to the
  // end). Kind 4, byte 5 as the plug-in sets it. `mayEnd`: the server may end the connection after
  // the first packet (a refusal), so a later packet that cannot be sent is no failure.
  void sendUpload(OperatorClient& c, int group, int command, const std::vector<int>& ownInts, const std::string& data,
                  int packets = -1, int from = 1, const std::string& login = "admin", bool mayEnd = false) {
    const int count = static_cast<int>(data.empty() ? 1 : (data.size() - 1) / kChunk + 1);
    const int last = packets < 0 ? count : from + packets - 1;
    for (int number = from; number <= last; ++number) {
      const size_t off = static_cast<size_t>(number - 1) * kChunk;
      const size_t n = off < data.size() ? std::min<size_t>(kChunk, data.size() - off) : 0;
      const bool lastShort = number == count && data.size() % kChunk != 0;
      auto w = request(group, command, 4, lastShort ? 1 : 0);
      w->addInt("total", count);
      w->addInt("number", number);
      w->addString("l", login);
      for (int v : ownInts) w->addInt("i", v);
      w->addBitString("c", data.data() + off, static_cast<int>(n));
      const bool sent = c.send(*w);
      if (!sent && mayEnd && number > from) return;
      ASSERT_TRUE(sent);
    }
  }

  // AddTemplateContent: {retcode, id}, or empty when no reply came.
  std::vector<int> uploadTemplate(int id, const std::string& data, int operCode = 0) {
    OperatorClient c(port_);
    sendUpload(c, 1, 6, {operCode, id}, data);
    auto p = c.receive();
    if (!p) return {};
    return ints(*p, 2);
  }

  // Reads a list reply to its last packet: the packets in order.
  std::vector<Packet> readList(OperatorClient& c) {
    std::vector<Packet> packets;
    for (;;) {
      auto p = c.receive();
      if (!p) {
        ADD_FAILURE() << "list ended early";
        return packets;
      }
      packets.push_back(*p);
      auto lead = ints(*p, 2);
      if (lead[1] == lead[0]) return packets;
    }
  }

  // A download reply to its last packet: the bytes, and the size every packet announced.
  struct Download {
    std::string data;
    std::vector<int> sizes, totals, numbers, ids;
    size_t packets = 0;
  };
  Download readDownload(OperatorClient& c, bool withId) {
    Download d;
    for (;;) {
      auto p = c.receive();
      if (!p) {
        ADD_FAILURE() << "download ended early";
        return d;
      }
      FieldReader r = p->reader();
      int total = 0, number = 0, id = 0, size = 0;
      EXPECT_TRUE(r.readInt("total", total) && r.readInt("number", number));
      if (withId) {
        EXPECT_TRUE(r.readInt("id", id));
      }
      EXPECT_TRUE(r.readInt("size", size));
      auto chunk = std::make_unique<qarv::packet::Chunk>();
      EXPECT_TRUE(r.readChunk("content", *chunk));
      d.data.append(reinterpret_cast<const char*>(chunk->data), static_cast<size_t>(chunk->size));
      d.totals.push_back(total);
      d.numbers.push_back(number);
      d.sizes.push_back(size);
      d.ids.push_back(id);
      ++d.packets;
      if (number == total) return d;
    }
  }

  // Sends an id list of `perPacket` ids a packet; the reply's retcode, or nullopt without reply.
  std::optional<int> deleteIds(int group, int command, const std::vector<int>& ids, int perPacket = 300,
                               int replyWanted = 1, const std::string& login = "admin") {
    OperatorClient c(port_);
    const int count = ids.empty() ? 1 : static_cast<int>((ids.size() - 1) / perPacket + 1);
    for (int number = 1; number <= count; ++number) {
      auto w = request(group, command, 1, replyWanted);
      w->addInt("total", count);
      w->addInt("number", number);
      w->addString("l", login);
      for (size_t i = static_cast<size_t>(number - 1) * perPacket;
           i < ids.size() && i < static_cast<size_t>(number) * perPacket; ++i) {
        w->addSequence("s", static_cast<int>(i + 1));
        w->addInt("id", ids[i]);
      }
      if (!c.send(*w)) return std::nullopt;
    }
    if (replyWanted == 0) {
      // The next request on the connection is answered first when this one is not answered.
      auto probe = request(1, 4);
      c.send(*probe);
    }
    auto p = c.receive();
    if (!p) return std::nullopt;
    if (p->group() != group || p->command() != command) return std::nullopt;
    return ints(*p, 1)[0];
  }

  // True when `w` gets no reply: a list request sent behind it on the same connection is answered first.
  bool unanswered(PacketWriter& w) {
    OperatorClient c(port_);
    auto probe = request(5, 5);
    if (!c.send(w) || !c.send(*probe)) return false;
    auto p = c.receive();
    return p && p->group() == 5 && p->command() == 5;
  }

  // ---- software
  struct Image {
    std::string name;
    int type = 2;
    std::string version = "V1.0";
    int size = 0;
    std::string suitable = "GW-1000";
    int storageTime = 1700000000;
    int modifyTime = 1700000001;
    std::string description;  // empty travels as NULL
  };
  void writeImageFields(PacketWriter& w, const Image& s, std::optional<int> id) {
    w.addString("l", "admin");
    if (id) w.addInt("id", *id);
    w.addString("n", s.name);
    w.addInt("t", s.type);
    w.addString("v", s.version);
    if (!id) w.addInt("s", s.size);
    w.addString("u", s.suitable);
    w.addInt("st", s.storageTime);
    w.addInt("mt", s.modifyTime);
    w.addNullOrString("d", s.description);
  }
  // AddSoftware: {retcode, id}.
  std::vector<int> addImage(const Image& s) {
    auto w = request(5, 1);
    writeImageFields(*w, s, std::nullopt);
    auto p = exchange(*w);
    if (!p) return {};
    return ints(*p, 2);
  }
  // AddSoftwareContent: {retcode, id}, or empty when no reply came.
  std::vector<int> uploadImage(int id, const std::string& data) {
    OperatorClient c(port_);
    sendUpload(c, 5, 2, {id}, data);
    auto p = c.receive();
    if (!p) return {};
    return ints(*p, 2);
  }

  std::string logDir_;
  int adminSession_ = 0;
  wirelink_server* server_ = nullptr;
  int port_ = 0;
};

}  // namespace provtest
