/*
 * Checks how provisioning requests are routed, first against the handler and access-rule tables
 * alone, then through a live loopback server. The Routes tests need no fixture: they compare
 * findHandler with the access rules in both directions. The Dispatch tests send real packets and
 * judge the outcome by the reply, the module's log and the operation log. Silence is proved by
 * unanswered(), which sends a 5/5 list request behind the packet and expects that reply first.
 */
#include "server/modules/provision/dispatch.h"

#include <gtest/gtest.h>

#include "platform/wirelink/packet_header.h"
#include "server/modules/common/access_rules.h"
#include "server/modules/provision/tests/message_fixture.h"

namespace {

using provtest::MessageTest;
using provtest::request;
using Dispatch = MessageTest;

TEST(Routes, EveryMessageOfTheTwoGroupsHasAHandler) {
  for (int group : {1, 5})
    for (int command = 1; command <= 7; ++command) EXPECT_NE(provision::findHandler(group, command), nullptr);
}

TEST(Routes, EveryMessageHasAnAccessRuleAndEveryRuleAMessage) {
  // A message without a rule would be refused to everyone.
  for (int group = 0; group < 256; ++group) {
    // Walks all 65,536 pairs, so a handler added outside groups 1 and 5 also needs a rule.
    for (int command = 0; command < 256; ++command) {
      if (provision::findHandler(group, command)) {
        EXPECT_NE(qarv::modules::findAccessRule(3, group, command), nullptr) << group << "/" << command;
      }
    }
  }
  for (const qarv::modules::AccessRule& rule : qarv::modules::accessRules()) {
    if (rule.module == 3) {
      EXPECT_NE(provision::findHandler(rule.group, rule.command), nullptr) << rule.group << "/" << rule.command;
    }
  }
}

TEST_F(Dispatch, UnknownGroupsAndCommandsAreIgnoredSilently) {
  // Includes both edges of the valid range 1 to 7: commands 0 and 8 in groups 1 and 5.
  const std::pair<int, int> unknown[] = {{0, 1}, {7, 1}, {255, 1}, {1, 0}, {1, 8}, {5, 0},
                                         {5, 8}, {4, 5}, {3, 2},  {6, 4}, {2, 9}};
  const std::string logBefore = logText();
  for (auto [group, command] : unknown) {
    auto w = request(group, command);
    w->addString("l", "admin");
    w->addInt("id", 1);
    EXPECT_TRUE(unanswered(*w)) << group << "/" << command;
  }
  EXPECT_EQ(logText(), logBefore);
  // operRowsAll() also returns no rows when the table does not exist, so this holds before any
  // operation has been logged.
  EXPECT_TRUE(operRowsAll().empty());
}

TEST_F(Dispatch, HeaderOnlyPacketOfAMessageWithFieldsIsLogged) {
  auto w = request(5, 6);
  EXPECT_TRUE(unanswered(*w));
  EXPECT_NE(logText().find("SoftwareExport asn_parse_int 'ID' failed : "), std::string::npos);
}

struct NoConnectionCase {
  int group, command;
  // Prefix expected in the log, as in "AddSoftware db_get_connection failed : [".
  const char* name;
  std::function<void(provtest::PacketWriter&)> fields;
};

TEST_F(Dispatch, WithoutADatabaseConnectionEachRequestIsAnsweredThatTheDatabaseFailedAndLogged) {
  auto login = [](provtest::PacketWriter& w) { w.addString("l", "admin"); };
  const NoConnectionCase cases[] = {
      {1, 1, "AddConfigTemplate",
       [&](auto& w) {
         login(w);
         w.addString("n", "x");
         w.addInt("t", 1);
         w.addString("d", "");
       }},
      {1, 2, "ModifyConfigTemplate",
       [&](auto& w) {
         login(w);
         w.addInt("id", 1);
         w.addInt("t", 1);
         w.addString("d", "");
       }},
      {1, 4, "ConfigTemplateList", [](auto&) {}},
      {1, 5, "ConfigTemplateContent", [](auto& w) { w.addInt("id", 1); }},
      {1, 7, "GetTaskConfigTemplate", [](auto& w) { w.addInt("id", 1); }},
      {5, 1, "AddSoftware",
       [&](auto& w) {
         login(w);
         w.addString("n", "x");
         w.addInt("t", 1);
         w.addString("v", "1");
         w.addInt("s", 1);
         w.addString("u", "");
         w.addInt("st", 1);
         w.addInt("mt", 1);
         w.addNull("d");
       }},
      {5, 6, "SoftwareExport", [](auto& w) { w.addInt("id", 1); }},
      {5, 7, "GetTaskSoftware", [](auto& w) { w.addInt("id", 1); }},
  };
  // dispatch() reads server->user on each request, so handlers now get a null pool while the
  // fixture's own database stays open.
  server_->user = nullptr;  // the hub hands pool 0 before its pool is open
  for (const auto& c : cases) {
    auto w = request(c.group, c.command);
    c.fields(*w);
    provtest::OperatorClient client(port_);
    ASSERT_TRUE(client.send(*w));
    const auto reply = client.receive();
    ASSERT_TRUE(reply) << c.name;
    // Guards the read of byte 4 below; being fatal, it ends the test before a short reply is
    // indexed.
    ASSERT_GE(reply->bytes.size(), 8u) << c.name;
    EXPECT_EQ(reply->bytes[4], qarv::packet::kDatabaseFailed) << c.name;
  }
  // Read once without waiting, so each handler must log before it replies.
  const std::string log = logText();
  for (const auto& c : cases) {
    EXPECT_NE(log.find(std::string(c.name) + " db_get_connection failed : ["), std::string::npos) << c.name;
  }
}

}  // namespace
