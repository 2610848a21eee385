#pragma once
// The inventory module behind a real wirelink server on loopback with a private database, an operator's
// push listener, and requests built and replies read as the operators' clients do.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tests/wire_helpers.h"
#include "platform/wirelink/packet_reader.h"
#include "tests/support/testdb.h"

namespace inventory::test {

using Packet = std::vector<unsigned char>;
struct Null {};
struct Seq {
  int number;
};
using Field = std::variant<int, std::string, Null, Seq>;

// A request packet: kind 1, module 2, group, command, 0, the reply-wanted flag, then the fields.
Packet request(int group, int command, const std::vector<Field>& fields, bool replyWanted = true);

// A reader of a received packet's body (nothing is logged).
qarv::packet::FieldReader readerOf(const Packet& p);

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends the packets on one connection and receives one reply; empty when none came within `waitMs`.
  Packet call(const std::vector<Packet>& packets, int waitMs = 5000);
  Packet call(const Packet& packet, int waitMs = 5000) { return call(std::vector<Packet>{packet}, waitMs); }
  // The INTEGER fields of a single reply.
  std::vector<int> ints(const Packet& reply);
  // Sends a list request and receives packets until the packet number equals the total.
  std::vector<Packet> callList(const Packet& packet);

  // A logged-in operator whose client listens on the test's push listener.
  void addOnlineOperator(const std::string& login, const std::string& address = "127.0.0.1");
  bool waitForPushes(size_t count, int ms = 5000);
  std::vector<Packet> pushes();
  // The session secret each push of pushes() opened with.
  std::vector<std::string> pushSecrets();
  std::vector<std::string> wokenUrls();

  // Direct inserts for the fixtures.
  int insertDevice(const std::string& oui, const std::string& serial, const std::string& name = "dev",
                   const std::string& url = "", int groupId = -1);

  std::unique_ptr<qarv::test::TestDatabase> db_;
  DbPool* pool_ = nullptr;
  std::unique_ptr<wiretest::TestServer> server_;
  std::unique_ptr<wiretest::TestServer> listener_;

 private:
  std::mutex mutex_;
  std::vector<Packet> pushes_;
  std::vector<std::string> pushSecrets_;
  std::vector<std::string> woken_;
};

}  // namespace inventory::test
