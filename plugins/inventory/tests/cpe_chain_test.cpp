// Results that travel the whole chain: the forms queue an RPC or a ping at the real hub, the real
// CWMP endpoint carries it out with a test CPE in that CPE's next session, the module pushes the
// result to this operator's push listener (the client's real one), and it reaches the open form.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QApplication>

#include "client/shell/pushlistener.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/inventory/Datamodelfrm.h"
#include "plugins/inventory/Devicediagnosefrm.h"
#include "plugins/inventory/Ippingresultfrm.h"
#include "plugins/inventory/rpc_requests.h"
#include "plugins/inventory/tests/form_session.h"
#include "plugins/inventory/tests/library_pointers.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/testenv.h"

using namespace qarv::inventory;

namespace inventory_test {
namespace {

constexpr const char* kDan = "dan.example";
constexpr const char* kDanPass = "Dan-pass-4";

// Holds both ends of the chain: the operator's push listener and login on one side, the CWMP
// endpoint on the other, with the hub and its database between them. The gate is built over
// hub.db(), so hub is declared before it and outlives it.
class CpeChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is built, and the tests build forms
    // straight away.
    vcltest::app();
    // A fatal failure in SetUp skips the test body but still runs TearDown, which therefore has to
    // cope with a gate that was never made.
    ASSERT_EQ(chdir((qarv::test::root() + "/bin").c_str()), 0);
    setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
    context.listenFamily = 1;
    context.listenAddress = "127.0.0.1";
    // The probed port can be taken by another process before the listener binds it, so the range
    // leaves room above it: a free port of 5000 gives 5000 to 5040.
    context.listenMinPort = qarv::test::freeTcpPort();
    context.listenMaxPort = context.listenMinPort + 40;
    context.maxConnection = 10;
    // The listener has to be open before the login, because the login hands its port to the hub
    // and pushes are sent there.
    openListenServer(context);
    ASSERT_NE(context.listenPort, 0);
    hub.addOperator(kDan, kDanPass);
    ASSERT_TRUE(LogInContext(hub, context, kDan, kDanPass, context.listenPort));
    gate = std::make_unique<cpegatetest::CpegateTree>(hub.db());
    ASSERT_TRUE(gate->start()) << gate->logText();
  }
  void TearDown() override {
    // The tests point these at forms that are their own locals, gone by now. They are cleared so
    // that a late push finds no form instead of a destroyed one.
    LibraryFormPointer<RpcResultReceiver>("_DataModelForm") = nullptr;
    LibraryFormPointer<PingResultReceiver>("_IPPingResultForm") = nullptr;
    // The log is read through the gate, so this has to come before the reset.
    if (HasFailure() && gate) std::cerr << "cpegate log:\n" << gate->logText();
    gate.reset();
    closeListenServer();
  }

  // Needs a started gate, whose URL is copied into the configuration. The tests pass the serial
  // they registered with AddKnownDevice, so that the session belongs to that device's row.
  std::unique_ptr<qarv::testcpe::TestCpe> cpe(const std::string& serial) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = gate->acsUrl();
    return std::make_unique<qarv::testcpe::TestCpe>(config);
  }
  // Gives the value as text, which is why counts and states are compared with "0" or "1" as
  // strings.
  std::string scalar(const std::string& sql) { return hub.db().scalar(sql); }

  InventoryHub hub;
  StandaloneContext context;
  std::unique_ptr<cpegatetest::CpegateTree> gate;
};

// Follows one read all the way: OK queues it at the hub, the CPE's session carries it out, the
// push brings the value to the form, and the form's operation is gone from the module's table
// afterwards.
TEST_F(CpeChain, RpcResultReachesTheDataModelFormAndItsOperationIsDeleted) {
  const std::string key = AddKnownDevice(hub, context, "00AABB", "CHAIN-01");
  context.listSelection = {key};
  auto device = cpe("CHAIN-01");
  // A value set only in the CPE's model, so finding it in the form later proves that it came from
  // the device.
  device->model().set("InternetGatewayDevice.Time.NTPServer1", "ntp.example.net");

  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  QTreeWidgetItem* ntp = nullptr;
  for (const auto& [node, data] : form.nodes)
    if (data.name == "NTPServer1") ntp = node;
  ASSERT_NE(ntp, nullptr);
  form.tvNode->setCurrentItem(ntp);
  form.cbOperator->setCurrentText("GetParameterValues");
  form.btnOk->click();
  ASSERT_EQ(form.pending.size(), 1u) << form.memResult->toPlainText().toStdString();
  // Copied now, because the entry leaves pending when its result arrives and the id is still
  // needed for the last query.
  const std::string id = std::to_string(form.pending[0].id);
  // The form is never shown in this test, so it is registered by hand. This must happen before
  // events are processed, or the result would find no form to go to.
  LibraryFormPointer<RpcResultReceiver>("_DataModelForm") = &form;

  auto session = device->runSession({"2 PERIODIC"});
  ASSERT_TRUE(session.ok) << session.error;
  bool asked = false;
  for (const auto& rpc : session.rpcs)
    asked = asked || (rpc.method == "GetParameterValues" && !rpc.args.empty() &&
                      rpc.args[0] == "InternetGatewayDevice.Time.NTPServer1");
  EXPECT_TRUE(asked);
  // The push arrives on the listener's thread and is handed to the GUI thread, so nothing reaches
  // the form unless events are processed while waiting.
  ASSERT_TRUE(vcltest::processUntil([&] { return form.pending.empty(); }, 15000))
      << form.memResult->toPlainText().toStdString();
  // The module's result text of a read is the values read; it is shown as it came.
  EXPECT_TRUE(form.memResult->toPlainText().contains("InternetGatewayDevice.Time.NTPServer1:ntp.example.net"))
      << form.memResult->toPlainText().toStdString();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE ID=" + id), "0") << "deleted at the module";
}

// A path typed into the form, no tree node clicked: it offers the operations of the node it names
// (instance numbers in the place of "{i}"), or GetParameterValues for a parameter the model file
// lacks, and OK queues what the CPE is then asked at its next session.
TEST_F(CpeChain, ATypedPathOffersItsOperationsAndIsSentToTheCpe) {
  const std::string key = AddKnownDevice(hub, context, "00AABB", "TYPED-01");
  context.listSelection = {key};
  auto device = cpe("TYPED-01");
  struct Case {
    const char* typed;
    QStringList offered;
    const char* chosen;
    const char* value;  // for SetParameterValues
    const char* asked;  // the name the CPE's request carries
  };
  // The second path has blanks around it and real instance numbers, 1 and 2, where the model has
  // "{i}"; it must be trimmed and still be offered both operations. The third names a parameter
  // that the model file lacks, so only reading is offered.
  const Case cases[] = {
      {"InternetGatewayDevice.Time.NTPServer1", {"GetParameterValues", "SetParameterValues"}, "GetParameterValues", "",
       "InternetGatewayDevice.Time.NTPServer1"},
      {" InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.Channel ", {"GetParameterValues", "SetParameterValues"},
       "SetParameterValues", "6", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.Channel"},
      {"InternetGatewayDevice.X_EXAMPLE_Lab.Knob", {"GetParameterValues"}, "GetParameterValues", "",
       "InternetGatewayDevice.X_EXAMPLE_Lab.Knob"},
  };
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Setting the text alone has to refill the operator list; no tree node is selected in this
    // test.
    form.memPath->setPlainText(c.typed);
    QStringList offered;
    for (int i = 0; i < form.cbOperator->count(); ++i) offered << form.cbOperator->itemText(i);
    EXPECT_EQ(offered, c.offered);
    form.cbOperator->setCurrentText(c.chosen);
    form.edtSetValue->setText(c.value);
    EXPECT_EQ(form.memPath->toPlainText(), QString(c.typed).trimmed()) << "the typed path stays";
    form.btnOk->click();
    // The same form serves each case, so a size of 1 in every pass also shows that operations of
    // earlier passes do not pile up in pending.
    ASSERT_EQ(form.pending.size(), 1u) << form.memResult->toPlainText().toStdString();
    auto session = device->runSession({"2 PERIODIC"});
    ASSERT_TRUE(session.ok) << session.error;
    std::string asked;
    for (const auto& rpc : session.rpcs)
      if (rpc.method == c.chosen && !rpc.args.empty()) asked = rpc.args[0];
    EXPECT_EQ(asked, c.asked);
  }
}

// The CPE refuses what the client's device list queued: the operator is told which device said what,
// with the CPE's fault code and text; a reboot the CPE carried out is not reported as a failure.
TEST_F(CpeChain, ARebootOrResetTheCpeRefusesIsReportedWithItsFaultCodeAndText) {
  struct Case {
    const char* serial;
    const char* method;
    int fault;
    const char* faultText;
    const char* reported;  // what the box says; empty: no box
  } cases[] = {
      {"RBT-01", "Reboot", 9000, "Method not supported", "Reboot of device GW-1000 (00AABB-RBT-01) failed: Fault 9000: Method not supported"},
      {"RBT-02", "FactoryReset", 9001, "Request denied", "Factory reset of device GW-1000 (00AABB-RBT-02) failed: Fault 9001: Request denied"},
      {"RBT-03", "Reboot", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::string key = AddKnownDevice(hub, context, "00AABB", c.serial);
    auto device = cpe(c.serial);
    // A fault of 0 marks the case in which the CPE carries the operation out, so no refusal is set
    // up for it.
    if (c.fault != 0) device->setFault(c.method, c.fault, c.faultText);
    RpcOperatorData op;
    op.deviceId = context.devices[key].id;
    op.method = c.method;
    ASSERT_EQ(addRpcOperatorRquest(context.hubHost.c_str(), context.hubPort, context.loginName.c_str(), &op), 1);
    Boxes boxes;
    auto session = device->runSession({"2 PERIODIC"});
    ASSERT_TRUE(session.ok) << session.error;
    const std::string id = std::to_string(op.id);
    // STATUS stays 0 while the operation waits for its session, so any other value means that the
    // module has recorded an outcome, be it success or fault.
    ASSERT_TRUE(vcltest::processUntil([&] {
      return scalar("SELECT STATUS FROM t_rpc_operator WHERE ID=" + id) != "0";
    }, 15000));
    // The device never informed: it has no URL to be woken at, and its operator is told so first.
    std::vector<std::string> told = {"Device GW-1000 (00AABB-" + std::string(c.serial) +
                                     ") could not be woken (no connection-request URL); the operation waits for its "
                                     "next session."};
    // Lines that come while a box waits share it.
    auto joined = [](const std::vector<std::string>& lines) {
      // Both the expected and the seen lines go through this, so two boxes with one line each and
      // one box with two lines compare equal: "a" and "b" give "a\nb" either way.
      std::string all;
      for (const std::string& line : lines) all += (all.empty() ? "" : "\n") + line;
      return all;
    };
    if (*c.reported) {
      told.push_back(c.reported);
      // Looks for the text in the joined boxes and not in the last one alone, since the refusal
      // may share a box with the notice about the wake.
      ASSERT_TRUE(vcltest::processUntil([&] { return joined(boxes.texts).find(c.reported) != std::string::npos; },
                                        15000))
          << "no word of the refusal";
    } else {
      vcltest::processUntil([] { return false; }, 500);  // time for a push that must not come
    }
    // Compares the whole text, so an additional box, a repeated line or a changed order fails too,
    // and the case without a refusal must show the wake notice alone.
    EXPECT_EQ(joined(boxes.texts), joined(told));
  }
}

// A CPE's connection-request listener that refuses the wake (503) or never answers it.
class WakeTarget {
 public:
  // The listening socket and its port exist before the thread starts, so run() finds a valid fd_
  // and the test can put the port into a URL at once.
  explicit WakeTarget(bool answers503) : answers503_(answers503) {
    fd_ = cpegatetest::listenOnLoopback(port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread must be joined before any descriptor is closed, because run() uses fd_ and held_
  // without a lock; only stop_ is atomic. The join can take about 2 seconds if a client has
  // connected but sent nothing.
  ~WakeTarget() {
    stop_ = true;
    thread_.join();
    for (int c : held_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  int port = 0;

 private:
  void run() {
    while (!stop_) {
      // The 50 ms limit lets the loop look at stop_ regularly; a blocking accept would keep the
      // destructor waiting for a connection that may never come.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      pollfd r{c, POLLIN, 0};
      // The request is read before the answer because closing a TCP socket with unread input can
      // reset the connection and cost the peer the 503.
      if (poll(&r, 1, 2000) == 1) (void)!recv(c, buf, sizeof buf, 0);
      if (!answers503_) {
        // The descriptor stays open until the destructor runs, so the caller meets silence and not
        // a closed connection.
        held_.push_back(c);  // read, never answered
        continue;
      }
      // One byte less than the array is sent, to leave out the terminating null. MSG_NOSIGNAL
      // keeps a peer that has already gone from ending the test process with SIGPIPE.
      const char reply[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      close(c);
    }
  }
  bool answers503_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

// A queued operation whose CPE cannot be woken (no URL, a wake refused with 503, never answered, or
// nothing listening) says so to its operator, with why, and waits: the CPE's next session carries it
// out, and its result replaces the word.
TEST_F(CpeChain, AnOperationWhoseCpeCannotBeWokenSaysWhyAndWaitsForItsSession) {
  // Both targets live outside the loop, so they listen through all the cases. The port in nobody
  // is only probed and never opened, so connecting to it should be refused.
  WakeTarget busy(true), silent(false);
  const int nobody = qarv::test::freeTcpPort();
  struct Case {
    const char* serial;
    std::string url;
    const char* why;  // in the word
  } cases[] = {
      {"WAKE-01", "", "no connection-request URL"},
      {"WAKE-02", "http://127.0.0.1:" + std::to_string(busy.port) + "/cr", "503"},
      {"WAKE-03", "http://127.0.0.1:" + std::to_string(silent.port) + "/cr", ""},
      {"WAKE-04", "http://127.0.0.1:" + std::to_string(nobody) + "/cr", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::string key = AddKnownDevice(hub, context, "00AABB", c.serial);
    const std::string device = std::to_string(context.devices[key].id);
    hub.db().exec("UPDATE t_device SET CONNECTIONREQUESTURL='" + c.url + "' WHERE ID=" + device);
    // The new URL has to be committed before the operation is queued, or other database
    // connections would still see the old one.
    hub.db().exec("COMMIT");
    RpcOperatorData op;
    op.deviceId = context.devices[key].id;
    op.method = "Reboot";
    Boxes boxes;
    ASSERT_EQ(addRpcOperatorRquest(context.hubHost.c_str(), context.hubPort, context.loginName.c_str(), &op), 1);
    const std::string id = std::to_string(op.id);
    // The long limit is for the silent target, where the word can come only after the wake attempt
    // has run out of time.
    ASSERT_TRUE(vcltest::processUntil([&] { return !boxes.texts.empty(); }, 30000)) << "no word of the wake";
    const std::string said = "Device GW-1000 (00AABB-" + std::string(c.serial) + ") could not be woken (";
    // rfind with position 0 matches only at the start of the text, so this is a test for a prefix.
    EXPECT_EQ(boxes.last().rfind(said, 0), 0u) << boxes.last();
    EXPECT_NE(boxes.last().find(c.why), std::string::npos) << boxes.last();
    EXPECT_NE(boxes.last().find("the operation waits for its next session"), std::string::npos) << boxes.last();
    const std::string row = scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE ID=" + id);
    // A failed wake leaves the operation waiting: STATUS is still 0 and only RESULT carries the
    // reason, as in "0|not woken: " followed by the text.
    EXPECT_EQ(row.rfind("0|not woken: ", 0), 0u) << row;
    EXPECT_NE(row.find(c.why), std::string::npos) << row;
    // The CPE's next session carries it out; its result replaces the word, and no failure is told.
    auto session = cpe(c.serial)->runSession({"2 PERIODIC"});
    ASSERT_TRUE(session.ok) << session.error;
    ASSERT_TRUE(vcltest::processUntil([&] {
      return scalar("SELECT STATUS FROM t_rpc_operator WHERE ID=" + id) != "0";
    }, 15000));
    EXPECT_EQ(scalar("SELECT STATUS FROM t_rpc_operator WHERE ID=" + id), "1");
    EXPECT_EQ(scalar("SELECT RESULT FROM t_rpc_operator WHERE ID=" + id).find("not woken"), std::string::npos);
    vcltest::processUntil([] { return false; }, 500);  // time for a push that must not come
    // Still the one box about the wake: carrying the operation out afterwards must not open a
    // second.
    EXPECT_EQ(boxes.texts.size(), 1u) << boxes.last();
  }
}

// No CPE session is run here, so the three operations, one for each selected device, can only run
// out of time. Running out does not remove them from the module; closing the form does.
TEST_F(CpeChain, UnansweredOperationsFailAfterTheirTimeAndAreDeletedOnClose) {
  std::vector<std::string> keys;
  for (const char* serial : {"LATE-01", "LATE-02", "LATE-03"}) keys.push_back(AddKnownDevice(hub, context, "00AABB", serial));
  context.listSelection = keys;
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  for (const auto& [node, data] : form.nodes)
    if (data.name == "NTPServer1") form.tvNode->setCurrentItem(node);
  form.cbOperator->setCurrentText("SetParameterValues");
  form.edtSetValue->setText("ntp2.example.net");
  form.btnOk->click();
  ASSERT_EQ(form.pending.size(), 3u);
  // Joined with commas for the IN lists below, and taken while pending still holds the operations.
  std::string ids;
  for (const auto& op : form.pending) ids += (ids.empty() ? "" : ",") + std::to_string(op.id);
  form.Timer1Timer();  // what 20 s without a result bring
  EXPECT_EQ(form.memResult->toPlainText().count("Operation fail!"), 3);
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_EQ(form.pending.size(), 3u) << "kept for a late result";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE ID IN (" + ids + ")"), "3");
  form.show();
  // The count was 3 just before, so the 0 that follows shows that closing the form is what deletes
  // the operations.
  form.close();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE ID IN (" + ids + ")"), "0");
}

// A ping takes two sessions: the first carries the test's settings to the CPE, and the second,
// opened with the diagnostics event, brings the measured values back. The test plays the CPE's
// part between them by writing the results into its model.
TEST_F(CpeChain, PingResultReachesTheResultFormAndItsTestIsStopped) {
  const std::string key = AddKnownDevice(hub, context, "00AABB", "PING-01");
  auto device = cpe("PING-01");
  TDeviceDiagnoseForm diagnose(nullptr, &context);
  // Declared after diagnose and so destroyed before it, which matters because the result form is
  // given a pointer to diagnose.
  std::unique_ptr<TIPPingResultForm> results;
  diagnose.openResultForm = [&] { results = std::make_unique<TIPPingResultForm>(&diagnose, &context); };
  diagnose.TakePickedDevices({context.devices[key]}, {1});
  diagnose.edtHost->setText("192.0.2.10");
  diagnose.edtTimes->setText("3");
  diagnose.bbtnOk->click();
  ASSERT_TRUE(results);
  LibraryFormPointer<PingResultReceiver>("_IPPingResultForm") = results.get();
  ASSERT_EQ(diagnose.tests.size(), 1u);
  // isHidden reports the widget's own state; isVisible would be false here anyway, since the form
  // around it is not shown.
  EXPECT_FALSE(results->pbWaiting->isHidden()) << "the result is awaited";
  const std::string testId = std::to_string(diagnose.tests[0].id);

  auto set = device->runSession({"2 PERIODIC"});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(device->model().value("InternetGatewayDevice.IPPingDiagnostics.Host"), "192.0.2.10");
  const char* p = "InternetGatewayDevice.IPPingDiagnostics.";
  // The counts match the three repetitions asked for: 2 answered and 1 lost. They are set before
  // the second session, which has to carry them.
  for (auto [k, v] : {std::pair{"SuccessCount", "2"}, {"FailureCount", "1"}, {"MinimumResponseTime", "10"},
                      {"MaximumResponseTime", "30"}, {"AverageResponseTime", "20"}})
    device->model().set(std::string(p) + k, v, 3);
  device->model().set(std::string(p) + "DiagnosticsState", "Complete");
  auto done = device->runSession({"8 DIAGNOSTICS COMPLETE"});
  ASSERT_TRUE(done.ok) << done.error;
  ASSERT_TRUE(vcltest::processUntil([&] { return diagnose.tests.empty(); }, 15000))
      << results->memResult->toPlainText().toStdString() << " status "
      << scalar("SELECT CONCAT(STATUS, '/', SUCCESSCOUNT, '/', OPERATOR, '/', OPERATORIP) FROM t_device_diagnose WHERE ID=" + testId)
      << " listener " << scalar("SELECT CONCAT(LOGINIP, ':', LISTENPORT) FROM t_onlineoperator") << " rpcs " << done.rpcs.size();
  EXPECT_TRUE(results->pbWaiting->isHidden()) << "nothing left to wait for";
  const QStringList lines = results->memResult->toPlainText().split('\n');
  // Fatal on purpose, because the checks below index up to lines[4].
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0].toStdString(), "Device: GW-1000 (00AABB-PING-01)");
  // The test sets only the host and the number of pings, so the 32 bytes are the form's preset
  // size.
  EXPECT_EQ(lines[1].toStdString(), "Ping statistics for 192.0.2.10 with 32 bytes of data:");
  // One lost of three sent is 33.3 percent, shown as the whole number 33.
  EXPECT_EQ(lines[2].toStdString(), "Packet Sent=3,Received=2,Lost=1(33% loss)");
  EXPECT_EQ(lines[4].toStdString(), "Minimum=10ms,Maximum=30ms,Average=20ms");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_diagnose WHERE ID=" + testId), "0") << "stopped at the module";
}

TEST_F(CpeChain, ARefusedStartStopsTheTestsAlreadyStarted) {
  const std::string free = AddKnownDevice(hub, context, "00AABB", "BUSY-01");
  // A copy, so the changed id and serial number do not touch the device held by the context.
  DeviceData gone = context.devices[free];
  gone.id = 999999;  // removed from the inventory meanwhile: the module refuses its test
  gone.serialNumber = "GONE-01";
  Boxes boxes;
  bool opened = false;
  TDeviceDiagnoseForm form(nullptr, &context);
  form.openResultForm = [&] { opened = true; };
  // The valid device comes first, so its test is already running at the module when the second
  // start is refused; the other order would leave nothing to stop.
  form.TakePickedDevices({context.devices[free], gone}, {1, 1});
  form.edtHost->setText("192.0.2.21");
  form.bbtnOk->click();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(boxes.shown(44022)) << boxes.last();
  EXPECT_TRUE(form.tests.empty());
  // Asks the module's table and not just the form's list, since a test forgotten by the form alone
  // would still run.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_diagnose WHERE DEVICEID=" +
                   std::to_string(context.devices[free].id)),
            "0")
      << "the accepted start was stopped again";
}

// Loss is measured against the repetitions asked for, not the replies counted: 1 failure of 3
// gives 33 even with only 2 counted, and 2 of 3 gives 66, with the fraction dropped. Zero
// repetitions must give 0 and not divide by zero, even when the counts are not zero.
TEST(PingLoss, ByTheCounts) {
  struct Case {
    int reps, success, failure, loss;
  } cases[] = {{4, 0, 4, 100}, {4, 4, 0, 0}, {3, 1, 1, 33}, {3, 0, 2, 66}, {0, 1, 2, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    DeviceDiagnoseData t;
    t.numberOfRepetitions = c.reps;
    t.successCount = c.success;
    t.failureCount = c.failure;
    EXPECT_EQ(TIPPingResultForm::LossPercent(t), c.loss) << c.reps << "/" << c.success << "/" << c.failure;
  }
}

}  // namespace
}  // namespace inventory_test
