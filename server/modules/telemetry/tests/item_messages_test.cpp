// Monitor-item messages through the hub's transport, with their replies and operation-log rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/toolbelt/log.h"
#include "platform/wirelink/packet_header.h"
#include "server/modules/telemetry/tests/client_condition.h"
#include "server/modules/telemetry/tests/request_fixture.h"
#include "server/modules/telemetry/telemetry.h"
#include "tests/support/testenv.h"

namespace telemetry::test {
namespace {

const std::string kLogin = "admin";
const std::string kPeer = "127.0.0.1";

std::string opRow(const std::string& desc, int result, const std::string& reason) {
  return kLogin + "|" + kPeer + "|6|" + desc + "|" + std::to_string(result) + "|" + reason;
}

Packet addItem(int itemType, int deviceId, int poll, int last, int status, bool reply = true) {
  return request(1, {kLogin, itemType, deviceId, poll, last, status}, reply);
}
Packet modifyItem(int operCode, int itemType, int deviceId, int poll, int status) {
  return request(2, {kLogin, operCode, itemType, deviceId, poll, 12345, status});
}
Packet setPollInterval(int itemType, int deviceId, int poll) { return request(3, {kLogin, itemType, deviceId, poll}); }
Packet deleteItem(int itemType, int deviceId) { return request(8, {kLogin, itemType, deviceId}); }
Packet addItemObject(int itemType, const std::string& deviceType) {
  return request(9, {kLogin, itemType, deviceType, 4, std::string("GetParameterValues"),
                     std::string("InternetGatewayDevice.LANDevice.1.Status"), std::string("string")});
}

class ItemMessagesTest : public RequestTest {
 protected:
  std::string itemRow(int itemType, int deviceId) {
    return tdb->db().scalar("SELECT CONCAT(POLLINTERVAL,'/',STATUS) FROM t_data_stat_devices WHERE ITEMTYPE=" +
                            std::to_string(itemType) + " AND DEVICEID=" + std::to_string(deviceId));
  }
  int retcode(const Packet& req) {
    IntReply r = exchangeInts(port(), req, 1);
    EXPECT_TRUE(r.received);
    EXPECT_EQ(r.header[0], 2);
    EXPECT_EQ(r.header[1], 5);
    EXPECT_EQ(r.header[2], 1);
    EXPECT_EQ(r.header[3], req[3]);
    EXPECT_EQ(r.header[5], 0);
    return r.values.empty() ? -99 : r.values[0];
  }
};

// Each record names the device and the item (its name's text id), so nine monitors added give nine
// rows an operator can tell apart.
TEST_F(ItemMessagesTest, AddOverwriteEnableSuspendDeleteWithTheirOperationLog) {
  tdb->addDevice({7, "lab gw", "GW-1000", "00AABB", "S7"});
  const std::string item = ";00AABB-S7;@55107;";  // item type 3
  struct Step {
    const char* what;
    Packet req;
    int want;
    std::string rowAfter;             // "POLLINTERVAL/STATUS", "" when gone
    std::optional<std::string> oper;  // the operation-log row it writes
  } steps[] = {
      {"add", addItem(3, 7, 60, 1000, 0), 1, "60/0", opRow("60501" + item, 1, "")},
      {"add the same pair", addItem(3, 7, 300, 1000, 0), -1, "60/0", std::nullopt},
      {"overwrite", modifyItem(2, 3, 7, 300, 1), 1, "300/1", opRow("60501" + item, 1, "")},
      {"enable keeps the poll interval", modifyItem(0, 3, 7, 999, 1), 1, "300/0", opRow("60506" + item, 1, "")},
      {"suspend keeps the poll interval", modifyItem(1, 3, 7, 5, 0), 1, "300/1", opRow("60507" + item, 1, "")},
      {"poll interval", setPollInterval(3, 7, 120), 1, "120/1", opRow("60508" + item, 1, "")},
      {"unknown operation code", modifyItem(9, 3, 7, 1, 0), 0, "120/1", std::nullopt},
      {"delete", deleteItem(3, 7), 1, "", opRow("60505" + item, 1, "")},
  };
  std::vector<std::string> expectedLog;
  for (const Step& s : steps) {
    EXPECT_EQ(retcode(s.req), s.want) << s.what;
    EXPECT_EQ(itemRow(3, 7), s.rowAfter) << s.what;
    if (s.oper) expectedLog.push_back(*s.oper);
    EXPECT_EQ(operLogRows(), expectedLog) << s.what;
  }
}

TEST_F(ItemMessagesTest, ConcurrentAddsOfOnePairAddItOnce) {
  constexpr int kClients = 8;
  std::vector<int> results(kClients, -99);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      IntReply r = exchangeInts(port(), addItem(3, 7, 60 + i, 1000, 0), 1);
      if (r.received && !r.values.empty()) results[i] = r.values[0];
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), -1), kClients - 1);
  EXPECT_EQ(tdb->db().scalar("SELECT COUNT(*) FROM t_data_stat_devices"), "1");
  EXPECT_EQ(operLogRows(), std::vector<std::string>{opRow("60501;#7;@55107;", 1, "")});
}

TEST_F(ItemMessagesTest, ChangeWithoutReplyWantedIsCarriedOutAndLogged) {
  EXPECT_TRUE(noReplyTo(port(), addItem(3, 7, 60, 1000, 0, false)));
  EXPECT_EQ(itemRow(3, 7), "60/0");
  EXPECT_TRUE(noReplyTo(port(), request(8, {kLogin, 3, 7}, false)));
  EXPECT_EQ(itemRow(3, 7), "");
  EXPECT_EQ(operLogRows(),
            (std::vector<std::string>{opRow("60501;#7;@55107;", 1, ""), opRow("60505;#7;@55107;", 1, "")}));
}

TEST_F(ItemMessagesTest, FailedStatementsAnswerZeroAndLogTheirFailure) {
  tdb->db().exec("DROP TABLE t_data_stat_devices");
  tdb->db().exec("DROP TABLE t_data_statitemobject");
  struct Case {
    const char* what;
    Packet req;
    std::optional<std::string> oper;
  } cases[] = {
      {"add", addItem(3, 7, 60, 1000, 0), opRow("60503;#7;@55107;", 0, "65003")},
      {"overwrite", modifyItem(2, 3, 7, 60, 0), opRow("60504;#7;@55107;", 0, "65004")},
      {"enable", modifyItem(0, 3, 7, 60, 0), opRow("60506;#7;@55107;", 0, "65004")},
      {"suspend", modifyItem(1, 3, 7, 60, 1), opRow("60507;#7;@55107;", 0, "65004")},
      {"poll interval", setPollInterval(3, 7, 60), opRow("60508;#7;@55107;", 0, "65004")},
      {"delete", deleteItem(3, 7), opRow("60505;#7;@55107;", 0, "65005")},
      {"item object", addItemObject(3, "GW-1000"), opRow("60502", 0, "65003")},
      {"pair exists?", request(7, {3, 7}), std::nullopt},
      {"item object exists?", request(16, {3, std::string("GW-1000")}), std::nullopt},
      {"last time", request(5, {3, 7}), std::nullopt},
  };
  std::vector<std::string> expectedLog;
  for (const Case& c : cases) {
    EXPECT_EQ(retcode(c.req), 0) << c.what;
    if (c.oper) expectedLog.push_back(*c.oper);
  }
  EXPECT_EQ(operLogRows(), expectedLog);

  // A failed list query is told apart from an empty list: the client's read fails at once.
  ListReply all = exchangeList(port(), request(6, {}), ListKind::Items);
  EXPECT_TRUE(all.failed);
  EXPECT_FALSE(all.complete);
  ListReply some = exchangeList(port(), request(4, {clientCondition(2, 0, "")}), ListKind::Items);
  EXPECT_TRUE(some.failed);
  EXPECT_TRUE(waitForLog("QueryAllDataStatDevice TDataStatDevice::queryAllDataStatDevice failed."));
}

TEST_F(ItemMessagesTest, ExistenceAnswersRunInOppositeSenses) {
  EXPECT_EQ(retcode(request(7, {3, 7})), 1);
  EXPECT_EQ(retcode(request(16, {3, std::string("GW-1000")})), -1);
  ASSERT_EQ(retcode(addItem(3, 7, 60, 1000, 0)), 1);
  IntReply obj = exchangeInts(port(), addItemObject(3, "GW-1000"), 2);
  ASSERT_TRUE(obj.received);
  EXPECT_EQ(obj.values, (std::vector<int>{1, 0}));
  EXPECT_EQ(retcode(request(7, {3, 7})), -1);
  EXPECT_EQ(retcode(request(16, {3, std::string("GW-1000")})), 1);
  EXPECT_EQ(retcode(request(16, {3, std::string("default")})), -1);
  EXPECT_EQ(tdb->db().scalar("SELECT CONCAT_WS('|', ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE)"
                             " FROM t_data_statitemobject"),
            "3|GW-1000|4|GetParameterValues|InternetGatewayDevice.LANDevice.1.Status|string");
  // An item object added writes no operation-log record; the monitor item's add does.
  EXPECT_EQ(operLogRows(), (std::vector<std::string>{opRow("60501;#7;@55107;", 1, "")}));
}

TEST_F(ItemMessagesTest, LastTimeOfAnItem) {
  ASSERT_EQ(retcode(addItem(3, 7, 60, 1386000000, 0)), 1);
  EXPECT_EQ(retcode(request(5, {3, 7})), 1386000000);
  EXPECT_EQ(retcode(request(5, {4, 7})), 0);
}

class ItemListTest : public ItemMessagesTest {
 protected:
  void SetUp() override {
    ItemMessagesTest::SetUp();
    tdb->addDevice({1, "home gw", "GW-1000", "00AABB", "S1"});
    tdb->addDevice({2, "50% off_gw", "GW-1000", "00AABB", "S2"});
    tdb->addDevice({3, "50X offXgw", "GW-1000", "00AABB", "S3"});
    tdb->addDevice({4, "it's \"lab\" \\1", "GW-1000", "00AABB", "S4"});
    tdb->addItem(0, 1, 60, 0, 0);
    tdb->addItem(1, 1, 60, 0, 1);
    tdb->addItem(0, 2, 60, 0, 0);
    tdb->addItem(0, 3, 60, 0, 1);
    tdb->addItem(0, 4, 60, 0, 0);
  }
  static std::vector<std::pair<int, int>> pairsOf(const ListReply& r) {
    std::vector<std::pair<int, int>> v;
    for (const auto& it : r.items) v.emplace_back(it.itemType, it.deviceId);
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(ItemListTest, QueryByTheConditionsTheClientBuilds) {
  using P = std::vector<std::pair<int, int>>;
  struct Case {
    int objectIndex, statusIndex;
    std::string name;
    P want;
  } cases[] = {
      {0, 0, "", {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}}},
      {2, 0, "", {{1, 1}}},
      {0, 2, "", {{0, 3}, {1, 1}}},
      {1, 1, "", {{0, 1}, {0, 2}, {0, 4}}},
      {0, 0, " 50% off_ ", {{0, 2}}},
      {0, 0, "%", {{0, 2}}},
      {0, 0, "_", {{0, 2}}},
      {0, 0, "it's \"lab\" \\", {{0, 4}}},
      {1, 2, "gw", {{0, 3}}},
      {0, 0, "no such", {}},
  };
  for (const Case& c : cases) {
    const std::string text = clientCondition(c.objectIndex, c.statusIndex, c.name);
    ListReply r = exchangeList(port(), request(4, {text}), ListKind::Items);
    EXPECT_TRUE(r.complete) << text;
    EXPECT_FALSE(r.failed) << text;
    EXPECT_EQ(pairsOf(r), c.want) << text;
    if (c.want.empty()) {
      EXPECT_EQ(r.counts, std::vector<int>{0}) << text;
      EXPECT_EQ(r.numbers, std::vector<int>{0}) << text;
    }
  }
}

TEST_F(ItemListTest, RefusedConditionsRunNoQueryAndFail) {
  for (const char* text : {"ITEMTYPE=1 OR 1=1 AND", "1=1) UNION SELECT * FROM t_operate_note AND",
                           "t_device.NAME LIKE '%a%' OR '1'='1%' AND", "t_device.NAME LIKE '%x' AND"}) {
    ListReply r = exchangeList(port(), request(4, {std::string(text)}), ListKind::Items);
    EXPECT_TRUE(r.failed) << text;
    EXPECT_TRUE(r.items.empty()) << text;
  }
  EXPECT_TRUE(waitForLog("QueryDataStatDevice filter refused"));
}

TEST_F(ItemListTest, RecordsCarryTheDeviceFields) {
  tdb->addDevice({5, std::string(80, 'n'), "P", "ABCDEF", "SN5", 1, "192.168.1.20"});
  tdb->addItem(13, 5, 900, 0, 1);
  ListReply r = exchangeList(port(), request(4, {clientCondition(14, 0, "")}), ListKind::Items);
  ASSERT_TRUE(r.complete);
  ASSERT_EQ(r.items.size(), 1u);
  const auto& it = r.items[0];
  EXPECT_EQ(it.itemType, 13);
  EXPECT_EQ(it.deviceId, 5);
  EXPECT_EQ(it.name, std::string(80, 'n'));
  EXPECT_EQ(it.productClass, "P");
  EXPECT_EQ(it.oui, "ABCDEF");
  EXPECT_EQ(it.serial, "SN5");
  EXPECT_EQ(it.ip, "192.168.1.20");
  EXPECT_EQ(it.pollInterval, 900);
  EXPECT_EQ(it.status, 1);
}

class ItemPagingTest : public ItemMessagesTest {};

TEST_F(ItemPagingTest, FiveItemsAPacket) {
  struct Case {
    int items;
    std::vector<int> perPacket;
  } cases[] = {{0, {0}}, {5, {5}}, {6, {5, 1}}, {12, {5, 5, 2}}};
  int added = 0;
  for (const Case& c : cases) {
    for (; added < c.items; ++added) {
      tdb->addDevice({100 + added, "d" + std::to_string(added), "P", "OUI", "S" + std::to_string(added)});
      tdb->addItem(0, 100 + added, 60, 0, 0);
    }
    ListReply r = exchangeList(port(), request(6, {}), ListKind::Items);
    ASSERT_TRUE(r.complete) << c.items;
    EXPECT_EQ(r.recordsPerPacket, c.perPacket) << c.items;
    const int total = c.items == 0 ? 0 : static_cast<int>(c.perPacket.size());
    for (size_t i = 0; i < r.counts.size(); ++i) {
      EXPECT_EQ(r.counts[i], total);
      EXPECT_EQ(r.numbers[i], c.items == 0 ? 0 : static_cast<int>(i + 1));
    }
    EXPECT_EQ(r.items.size(), static_cast<size_t>(c.items));
  }
}

TEST_F(ItemMessagesTest, OtherGroupsAndCommandsAreIgnoredSilently) {
  for (const Packet& p : {request(1, {kLogin, 3, 7, 60, 0, 0}, true, 2), request(0, {}), request(10, {}),
                          request(15, {}), request(20, {}), request(255, {})})
    EXPECT_TRUE(noReplyTo(port(), p)) << int(p[2]) << "/" << int(p[3]);
  EXPECT_EQ(itemRow(3, 7), "");
  EXPECT_EQ(logText(), "");
}

TEST_F(ItemMessagesTest, UnreadableRequestsAreLoggedAndNotAnswered) {
  struct Case {
    Packet req;
    const char* log;
  } cases[] = {
      {request(1, {kLogin}), "AddDataStatDevice asn_parse_int 'itemtype' failed : "},
      {request(1, {std::string(101, 'x'), 3, 7, 60, 0, 0}),
       "AddDataStatDevice asn_parse_string 'Login operator' failed : "},
      {request(4, {std::string(200, 'x')}), "QueryDataStatDevice asn_parse_string 'Content' failed : "},
      {request(9, {kLogin, 3, std::string("GW-1000"), 4, std::string(31, 'r')}),
       "AddDataStatItemObject asn_parse_string 'rpcname' failed : "},
      {request(16, {3}), "VerifyDataStatItemObjectExist asn_parse_string 'devicetype' failed : "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(noReplyTo(port(), c.req)) << c.log;
    EXPECT_TRUE(waitForLog(c.log)) << c.log;
  }
  EXPECT_EQ(itemRow(3, 7), "");
  EXPECT_TRUE(operLogRows().empty());
}

TEST(NoDatabaseTest, RequestWithoutAConnectionIsLoggedAndAnsweredThatTheDatabaseFailed) {
  const std::string dir = qarv::test::makeTempDir("telemetry-log");
  ASSERT_EQ(set_logfile_path(dir.c_str()), 1);
  qarv::test::ModuleServer server(&telemetryRequestMain, nullptr);
  auto logHas = [](const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      std::ifstream in(get_logfile_name());
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  struct Case {
    Packet packet;
    const char* log;
  } cases[] = {{request(1, {kLogin, 3, 7, 60, 0, 0}), "AddDataStatDevice db_get_connection failed : ["},
               {request(6, {}), "QueryAllDataStatDevice db_get_connection failed : ["}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.log);
    qarv::test::HubClient c(server.port(), qarv::test::HubClient::OnRefusal::Fail);
    ASSERT_TRUE(c.send(k.packet));
    Packet p;
    ASSERT_TRUE(c.receive(p, 10000));
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[4], qarv::packet::kDatabaseFailed);
    EXPECT_TRUE(logHas(k.log));
  }
}

}  // namespace
}  // namespace telemetry::test
