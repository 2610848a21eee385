// The deploy task dialogs against the real hub, provisioning, admin and inventory modules, driven
// through their controls with the context of a real login and the real device picker: what the
// operator is told, which packets reach the hub (seen by the relay) and what the tables hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <set>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/form_export.h"
#include "plugins/provision/Cfgtemplatecontentfrm.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/Modifytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/content_forms.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/task_texts.h"
#include "plugins/provision/template_requests.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/tests/form_driving.h"
#include "platform/toolbelt/ini.h"
#include "plugins/provision/tests/provision_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;
using namespace qarv::provision;

namespace provision_test {
namespace {

using qarv::packet::FieldReader;

// addTask writes this same login as a literal into the CREATOR column, so a change of the name
// here has to be made in that INSERT too, or the tasks of the tests stop being Dana's own.
constexpr const char* kDana = "dana.example";
constexpr const char* kDanaPass = "Dana-pass-31";
constexpr const char* kEli = "eli.example";  // none of the rights that allow ModifyTask
constexpr const char* kEliPass = "Eli-pass-31";

// A software image of the library as the dialogs hold it.
SoftwareData image(int id, const std::string& name, const std::string& types = "") {
  // Nothing is stored: the id is whatever the caller passes. Tests that expect the dialog to stop
  // before a task is made pass 7 without adding a row for it; tests that reach the module with the
  // image take the id from addSoftware or read it back from t_device_software.
  SoftwareData s;
  s.id = id;
  s.name = name;
  s.version = "1.0";
  s.suitableDeviceType = types;
  return s;
}

// Fixture around one hub that the tests of this suite share, because starting it for each test
// would repeat the whole setup. A test gets its isolation from SetUp, which empties the three task
// tables. Rows in t_device, t_device_software and t_device_tempalte stay until the suite ends, so
// tests use serials and names of their own, and one that needs an empty template library has to
// empty it itself.
class DeployForms : public ::testing::Test {
 protected:
  // The Qt application comes first, since no widget may be constructed without one. The hub is a
  // raw pointer in a static member so that its life is exactly from here to TearDownTestSuite.
  static void SetUpTestSuite() {
    vcltest::app();
    hub = new ProvisionHub;
    hub->addOperator(kDana, kDanaPass);
    // The list holds the rights that are taken away, not the ones granted:
    // HangUpRefusedByTheModuleLeavesTheRowAsItWas logs in with this account and finds Hang Up
    // hidden in the form and refused by the module. Dana is added without a list and can use these
    // commands.
    hub->addOperator(kEli, kEliPass, {"CFG_DEPLOY_EXE", "CFG_DEPLOY_HANG", "CFG_DEPLOY_RESUME", "CFG_DEPLOY_MOD"});
  }
  static void TearDownTestSuite() {
    delete hub;
    hub = nullptr;
  }
  void SetUp() override {
    UseLangLibrary(nullptr);
    // The client's task list is a process-wide singleton, so it outlives the form that filled it.
    // Without this release a form of the next test could find tasks whose rows the deletes below
    // have already removed.
    GTaskDeque::releaseInstance();
    db().exec("DELETE FROM t_deploy_task");
    db().exec("DELETE FROM t_deploy_devices");
    db().exec("DELETE FROM t_deploy_device_software");
    // Dropped here as well as in TearDown, so that a trigger of refuseDevice cannot make the
    // inserts of a later test fail. IF EXISTS lets the tests that never create one pass through
    // the same statement.
    db().exec("DROP TRIGGER IF EXISTS refuse_device");
    logIn(kDana, kDanaPass);
  }
  void TearDown() override {
    // The picker that DetailsCountAnotherImageOfTheSameNameAsAChange installs captures locals of
    // that test by reference. It has to be gone before another test could open the picker, or the
    // call would read variables that no longer exist.
    provision_forms::SetSoftwarePicker({});
    db().exec("DROP TRIGGER IF EXISTS refuse_device");
  }

  void logIn(const std::string& login, const std::string& password) {
    // A failed ASSERT in a helper returns from the helper alone; the test that called it goes on,
    // with a context that is filled in part or not at all. The failure is still reported for the
    // test.
    ASSERT_EQ(hub->logIn(login, password), 1);
    context.hubHost = kHubHost;
    context.hubPort = hub->port();  // through the relay
    context.loginName = login;
    context.operatorId = 1;
    context.passwordAlgorithm = 1;
    context.rightIds.clear();
    // Asked at hubPort(), the hub's own port, and not at the relay's port that the context holds,
    // so the question for the rights does not show up among the packets a test counts. The forms
    // decide from rightIds which command buttons they show.
    ASSERT_EQ(queryOperatorAuthRequest(kHubHost, hub->hubPort(), login, context.rightIds), 1);
  }
  static qarv::test::TestDatabase& db() { return hub->db(); }
  std::string scalar(const std::string& sql) { return db().scalar(sql); }

  // A task row with the device rows that hold its status and result; its id.
  int addTask(const std::string& name, int type = 1, int status = 0, int result = -1) {
    // The hub's poll derives a task's status from its device rows, so a status written into the
    // task row alone would soon be overwritten. deviceRowsHolding gives the FINISH_STATUS values
    // that go with the wanted status and result, and each gets a device of its own: the first one
    // of "Done-part" is "Done-part-1". For a waiting task (status 0) there are none, so such a
    // test counts just the rows it adds itself.
    std::vector<std::pair<int, int>> rows;  // device id, FINISH_STATUS
    for (int finish : deviceRowsHolding(status, result))
      rows.emplace_back(addKnownDevice(name + "-" + std::to_string(rows.size() + 1)), finish);
    int id = 0;
    // The task and its device rows are committed together. If the poll ran between the two
    // inserts, it would see a task without its devices and could derive another status than the
    // one the test asked for.
    db().inTransaction([&] {
      db().exec("INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, RESULT) VALUES ('" + name +
                "', " + std::to_string(type) + ", 1700000000, 'dana.example', " + std::to_string(status) + ", " +
                std::to_string(result) + ")");
      // The id is read back by name, so two tasks of one test need different names. The rows below
      // need this id, which is why it is fetched inside the transaction.
      id = std::stoi(scalar("SELECT ID FROM t_deploy_task WHERE NAME='" + name + "'"));
      for (const auto& [device, finish] : rows)
        db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
                  std::to_string(id) + ", " + std::to_string(device) + ", " + std::to_string(finish) + ")");
    });
    return id;
  }
  // A finished configuration task of two devices, one failed and one done (`extraSerial`); its id.
  int addRanTask(const std::string& name, const std::string& extraSerial) {
    // Type 0, status 4 and result 0 make addTask create the failed device; the done one is added
    // below with FINISH_STATUS 3. Tests rely on exactly two devices, for example when they remove
    // one and expect the question to speak of the one that is left.
    const int task = addTask(name, 0, 4, 0);
    const int extra = addKnownDevice(extraSerial);
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, FAULTCODE) VALUES (" +
              std::to_string(task) + ", " + std::to_string(extra) + ", 3, 0)");
    return task;
  }
  // The device rows of a task: "device:finish status", in device order.
  std::string taskRows(int task) {
    // Sorted by device id so that two snapshots can be compared as plain strings: a failed device
    // 12 and a done device 13 read "12:2,13:3" however the server happens to return the rows.
    return scalar("SELECT GROUP_CONCAT(CONCAT(DEVICE_ID, ':', FINISH_STATUS) ORDER BY DEVICE_ID) FROM "
                  "t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(task));
  }
  // A device in the hub's table and in the client's map; its id.
  int addKnownDevice(const std::string& serial, const std::string& productClass = "GW-1000") {
    // The device is made on both sides: the module needs the row in t_device, while the dialogs
    // and the picker find its name and class in context.devices. A device that is added with
    // hub->addDevice alone is one the client does not know, which
    // ModifyKeepsTaskDevicesTheClientDoesNotKnow uses on purpose.
    DeviceData d;
    d.id = hub->addDevice("00AABB", serial);
    db().exec("UPDATE t_device SET PRODUCTCLASS='" + productClass + "' WHERE ID=" + std::to_string(d.id));
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.deviceName = serial;
    d.productClass = productClass;
    d.groupId = -1;
    // The key is made from the record, so this comes after its fields are filled.
    context.devices[MakeDeviceKey(d)] = d;
    return d.id;
  }
  int addSoftware(const std::string& name, const std::string& types) {
    // Sent straight to the hub's port, past the relay, so that setting up an image leaves no
    // packet behind in a test's count. The request writes the new image's id into s.
    SoftwareData s;
    s.name = name;
    s.version = "1.0";
    s.suitableDeviceType = types;
    EXPECT_EQ(addSoftwareRequest(kHubHost, hub->hubPort(), kDana, s), 1);
    return s.id;
  }
  // Refuses every insert of this device into a task (the module's insert fails).
  void refuseDevice(int deviceId) {
    // SQLSTATE 45000 is the state for user-defined errors; raised in a BEFORE INSERT trigger it
    // makes the INSERT statement fail and the row is not stored. The trigger has one fixed name,
    // so a test can refuse one device at a time, and the test's own inserts of that device would
    // fail as well.
    db().exec("CREATE TRIGGER refuse_device BEFORE INSERT ON t_deploy_devices FOR EACH ROW BEGIN IF NEW.DEVICE_ID = " +
              std::to_string(deviceId) + " THEN SIGNAL SQLSTATE '45000'; END IF; END");
  }
  std::vector<Bytes> sent() {
    // The relay is settled before its list is read, here and in clearRelay. Tests call clearRelay
    // right before a click, which drops the packets of opening the form, and then look at what
    // sent() returns for that click.
    EXPECT_TRUE(hub->relay().settle());
    return hub->relay().requests();
  }
  void clearRelay() {
    hub->relay().settle();
    hub->relay().clear();
  }
  // Routes the tests look for: 3/2/2 sends devices of a task, 3/2/3 reads tasks, 3/2/4 changes a
  // task, 3/2/5 deletes one. 3/6/1 creates a software task, 3/6/2 gives it its image, 3/6/3
  // changes that image, 3/5/5 reads the software library, 1/7/1 asks for the file server's state,
  // and 3/3/1 is the wizard's Finish.
  static bool any(const std::vector<Bytes>& packets, Route r) {
    for (const auto& p : packets)
      if (routeOf(p) == r) return true;
    return false;
  }
  // The list row (on the page shown) of a task name, -1 when none.
  static int rowOf(TDeployTaskForm& form, const std::string& name) {
    // Looks through the rows of the current page and nothing behind it, so tests that search by
    // name keep their tasks on one page or turn to the right page first. Column 0 holds the status
    // text, column 1 the name and column 7 the result. The row can change when the list is read
    // again, so tests look it up anew after a command.
    for (int r = 0; r < form.rowsShown(); ++r)
      if (form.ListView1Data(r, 1).toStdString() == name) return r;
    return -1;
  }
  static void selectRow(TDeployTaskForm& form, int row) {
    // The commands work on the selected rows and the list keeps its selection after a command, so
    // the earlier selection is cleared first. Otherwise a step could also hit the task of the step
    // before.
    form.ListView1->clearSelection();
    form.ListView1->selectRow(row);
  }

  static ProvisionHub* hub;
  // Not static: GoogleTest builds a new fixture object for each test, so the device map and the
  // rights start empty and logIn fills them again.
  StandaloneContext context;
};
ProvisionHub* DeployForms::hub = nullptr;

// ---- The task list and its commands ----

TEST_F(DeployForms, ListPagesAndAQueryShowsItsMatchesFromPageOne) {
  // 25 tasks at 10 to a page make three pages with 5 rows on the last. Numbers 3 and 17 are named
  // Alpha, so the two matches of the later query come from different pages of the unfiltered list.
  for (int i = 0; i < 25; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%02d", i == 3 || i == 17 ? "Alpha" : "Roll", i);
    addTask(name);
  }
  ShownBoxes boxes;
  TDeployTaskForm form(nullptr, &context);
  EXPECT_EQ(form.lblSum->text().toStdString(), "25");
  EXPECT_EQ(form.lblSumPage->text().toStdString(), "/3");
  form.btnEnd->click();
  EXPECT_EQ(form.currentPage, 3);
  EXPECT_EQ(form.rowsShown(), 5);
  EXPECT_TRUE(form.btnHome->isEnabled() && form.btnPrior->isEnabled());
  EXPECT_FALSE(form.btnNext->isEnabled() || form.btnEnd->isEnabled());

  // A query on page 3 shows its two matches as page 1, and nothing past them.
  form.edtTaskName->setText("  Alpha ");
  // The spaces around the word must be trimmed, or no name would match. The page has to go back to
  // 1 as well: two matches fill one page, and page 3 of them would show an empty list.
  form.btnQuery->click();
  EXPECT_EQ(form.currentPage, 1);
  EXPECT_EQ(form.edtPage->text().toStdString(), "1");
  EXPECT_EQ(form.rowsShown(), 2);
  std::set<std::string> shown{form.ListView1Data(0, 1).toStdString(), form.ListView1Data(1, 1).toStdString()};
  EXPECT_EQ(shown, (std::set<std::string>{"Alpha-03", "Alpha-17"}));
  EXPECT_EQ(form.ListView1Data(2, 1).toStdString(), "") << "rows past the matches stay empty";
  EXPECT_EQ(boxes.all(), "[" + LoadLangFormat(47050, "%d", 2) + "]");

  // Back to every task, on page 3, then a page size of 50: page 1 of 1.
  form.btnResetClick();
  form.btnRefresh->click();
  form.btnEnd->click();
  // The list stands on page 3 when the page size grows. At 50 to a page the 25 tasks fit on one
  // page, so the form must leave page 3, and the edit, the total and the rows must follow it.
  form.cbEachPage->setCurrentIndex(2);
  form.cbEachPageChange();
  EXPECT_EQ(form.currentPage, 1);
  EXPECT_EQ(form.edtPage->text().toStdString(), "1");
  EXPECT_EQ(form.lblSumPage->text().toStdString(), "/1");
  EXPECT_EQ(form.rowsShown(), 25);
}

TEST_F(DeployForms, TheTaskListShowsLongNamesWholeAndOnHover) {
  addTask("short");
  addTask("Wireless WMM Wave 2 Warehouse");
  TDeployTaskForm form(nullptr, &context);
  // The form gets a fixed size and is shown, and pending events are handled, before anything is
  // measured. Column widths read before the layout has run would not be those the operator sees.
  form.resize(760, 560);
  form.show();
  QApplication::processEvents();
  const int row = rowOf(form, "Wireless WMM Wave 2 Warehouse");
  ASSERT_GE(row, 0);
  expectShownWhole(form.ListView1, row, 1);
}

TEST_F(DeployForms, PageNumbersThatAreNoPageAreRefused) {
  // 12 tasks at 10 to a page make two pages, which is the range "(1, 2)" in the refusal. "0" and
  // "3" lie just outside it, and "2x" shows that the whole text must be a number and not just its
  // first digits.
  for (int i = 0; i < 12; ++i) addTask("Page-" + std::to_string(i));
  TDeployTaskForm form(nullptr, &context);
  const std::string refusal = LoadLangString(4) + "(1, 2)!";
  for (const char* text : {"0", "3", "2x", "", "-1"}) {
    ShownBoxes boxes;
    form.edtPage->setText(text);
    // 13 is the key code of Enter; the handler is called directly, so no key event has to reach
    // the edit.
    form.edtPageKeyDown(13);
    EXPECT_EQ(boxes.all(), "[" + refusal + "]") << text;
    EXPECT_EQ(form.currentPage, 1) << text;
  }
  ShownBoxes boxes;
  form.edtPage->setText("2");
  form.edtPageKeyDown(13);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(form.rowsShown(), 2);
}

TEST_F(DeployForms, ExecuteSendsOnlyForAFinishedTaskAndShowsItWaiting) {
  // One task waits (status 0) and one has finished with result 1, where some devices failed.
  // Execute is allowed for the second alone.
  addTask("Waits", 1, 0);
  const int finished = addTask("Done-part", 1, 4, 1);
  ShownBoxes boxes;
  TDeployTaskForm form(nullptr, &context);
  EXPECT_EQ(form.ListView1Data(rowOf(form, "Done-part"), 7), LoadLangString(47044).c_str());

  // Cleared after the form has been built, because its opening reads the task list through the
  // relay too and would be counted.
  clearRelay();
  selectRow(form, rowOf(form, "Waits"));
  form.btnExecute->click();
  EXPECT_TRUE(boxes.shown(47029)) << boxes.all();
  EXPECT_FALSE(any(sent(), {3, 2, 4})) << "a refused command sends nothing";

  clearRelay();
  selectRow(form, rowOf(form, "Done-part"));
  form.btnExecute->click();
  EXPECT_TRUE(boxes.shown(9)) << boxes.all();
  // The change, then the list read back for the task as the module holds it.
  const auto packets = sent();
  ASSERT_EQ(packets.size(), 2u);
  ASSERT_EQ(routeOf(packets[0]), (Route{3, 2, 4}));
  EXPECT_EQ(routeOf(packets[1]), (Route{3, 2, 3}));
  // The reader walks the packet from front to back, so the fields are named in the order in which
  // they were written. The chain of && stops at the first field that does not fit, and the ASSERT
  // then ends the test before the unread values are compared.
  FieldReader r({}, packets[0].data(), static_cast<int>(packets[0].size()));
  std::string login, description;
  // The starting values differ from the expected ones: op, status and result begin at -1 and must
  // become 0, and id begins at 0. A field that was never filled therefore cannot pass as a correct
  // one.
  int op = -1, id = 0, way = 0, time = 0, status = -1, result = -1;
  ASSERT_TRUE(r.readString("login", login, 101) && r.readInt("op", op) && r.readInt("id", id) &&
              r.readInt("way", way) && r.readInt("time", time) && r.readInt("status", status) &&
              r.readString("description", description, 300) && r.readInt("result", result));
  EXPECT_EQ(login, kDana);
  EXPECT_EQ(op, 0);
  EXPECT_EQ(id, finished);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  // The row shows the task as the module holds it now: running again (or already waiting, once the
  // hub's poll has seen every device pending), and no result before it finishes.
  const int row = rowOf(form, "Done-part");
  const QString shown = form.ListView1Data(row, 0);
  EXPECT_TRUE(shown == LoadLangString(47038).c_str() || shown == LoadLangString(47037).c_str())
      << shown.toStdString();
  EXPECT_EQ(form.ListView1Data(row, 7), "");
}

TEST_F(DeployForms, ATaskThatFinishedAfterTheListWasReadStaysFinished) {
  const int device = addKnownDevice("LATE-1");
  const int waiting = addTask("Late-wait", 0, 0);
  const int held = addTask("Late-held", 0, 3);
  ShownBoxes boxes;
  TDeployTaskForm form(nullptr, &context);
  // The Modify form finds the open task list through this global pointer. The list is a local of
  // the test, so the pointer is set back to nullptr before the list goes out of scope; while it is
  // nullptr, a Modify form works without a list behind it.
  DeployTaskForm = &form;
  ASSERT_EQ(form.ListView1Data(rowOf(form, "Late-wait"), 0), LoadLangString(47037).c_str());
  ASSERT_EQ(form.ListView1Data(rowOf(form, "Late-held"), 0), LoadLangString(47040).c_str());
  // Both tasks finish at the module with every device done; the list still shows its old copy.
  for (int task : {waiting, held}) {
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
              std::to_string(task) + ", " + std::to_string(device) + ", 3)");
    // Written straight to the database, so the client learns nothing of it. Its copy still allows
    // Hang Up and Resume, and the request must be stopped by the module instead.
    db().exec("UPDATE t_deploy_task SET STATUS = 4, RESULT = 2 WHERE ID = " + std::to_string(task));
  }
  auto stored = [&](int task) {
    return scalar("SELECT CONCAT(STATUS, ' ', RESULT) FROM t_deploy_task WHERE ID=" + std::to_string(task));
  };
  const std::string finished = LoadLangString(47041);

  struct Case {
    const char* what;
    const char* name;
    int task;
    // A pointer to the member that holds the button, so the table can name a button before it is
    // applied to a form with form.*c.button.
    QPushButton* TDeployTaskForm::*button;
    unsigned refusal;
  } cases[] = {
      {"hang up", "Late-wait", waiting, &TDeployTaskForm::btnHangUp, 47030},
      {"resume", "Late-held", held, &TDeployTaskForm::btnResume, 47031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This test keeps one ShownBoxes for the whole run, so the texts of the step before are
    // removed to compare boxes.all() with a single message.
    boxes.texts.clear();
    clearRelay();
    selectRow(form, rowOf(form, c.name));
    (form.*c.button)->click();
    EXPECT_TRUE(any(sent(), {3, 2, 4})) << "the list's copy allowed the step: it went to the module";
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.refusal) + "]");
    EXPECT_EQ(stored(c.task), "4 2");
    EXPECT_EQ(form.ListView1Data(rowOf(form, c.name), 0).toStdString(), finished) << "the row as the module holds it";
  }

  // A modify sent from an old copy (running, no result) changes the description only.
  TaskData* copy = nullptr;
  ASSERT_TRUE(GTaskDeque::getInstance()->findTask(held, copy));
  // findTask hands out a pointer to the entry in the shared list, not a copy of it, so these two
  // assignments make the client's own data old. The form then works from status 1 and result -1,
  // and the stored "4 2" shows that neither value was taken over.
  copy->status = 1;
  copy->result = -1;
  TModifyTaskFrom modify(nullptr, &context);
  // LoadTaskDevices reads the devices of the task in taskId, so the id is set before it. The form
  // is driven without being shown, and ModalResult tells afterwards whether OK went through.
  modify.taskId = held;
  modify.LoadTaskDevices();
  modify.memDesc->setPlainText("after the finish");
  boxes.texts.clear();
  modify.btnOk->click();
  DeployTaskForm = nullptr;
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(9) + "]");
  EXPECT_EQ(stored(held), "4 2");
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE ID=" + std::to_string(held)), "after the finish");
  EXPECT_EQ(form.ListView1Data(rowOf(form, "Late-held"), 0).toStdString(), finished);
}

// Hang Up holds a task that waits or runs (a configuration task runs from its creation on), Resume
// releases one hung up or hanging up; from any other status the command's own words, nothing sent.
// The row stays selected for the next command.
TEST_F(DeployForms, HangUpAndResumeFollowTheTaskStatus) {
  // The status values are 0 waiting, 1 running, 2 hanging up, 3 hung up and 4 finished. Hang Up
  // takes a waiting task straight to 3, but a running one to 2; Resume takes both 2 and 3 to 1.
  // Box 9 reports success, 47030 and 47031 are the refusals of the two commands, and for a refusal
  // the stored status equals the one the task started with.
  struct Case {
    const char* name;
    int status;
    QPushButton* TDeployTaskForm::*button;
    unsigned box;
    const char* stored;
  } cases[] = {
      {"Hold-waiting", 0, &TDeployTaskForm::btnHangUp, 9, "3"},
      {"Hold-running", 1, &TDeployTaskForm::btnHangUp, 9, "2"},
      {"Hold-hanging", 2, &TDeployTaskForm::btnHangUp, 47030, "2"},
      {"Hold-finished", 4, &TDeployTaskForm::btnHangUp, 47030, "4"},
      {"Free-hanging", 2, &TDeployTaskForm::btnResume, 9, "1"},
      {"Free-held", 3, &TDeployTaskForm::btnResume, 9, "1"},
      {"Free-running", 1, &TDeployTaskForm::btnResume, 47031, "1"},
      {"Free-finished", 4, &TDeployTaskForm::btnResume, 47031, "4"},
  };
  // Eight tasks stay below the 10 rows of a page, so rowOf finds each of them without turning
  // pages. Result 2 belongs to the finished ones; the others carry -1 because they have no result
  // yet.
  for (const Case& c : cases) addTask(c.name, 0, c.status, c.status == 4 ? 2 : -1);
  TDeployTaskForm form(nullptr, &context);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearRelay();
    ShownBoxes boxes;
    selectRow(form, rowOf(form, c.name));
    (form.*c.button)->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.box) + "]");
    EXPECT_EQ(any(sent(), {3, 2, 4}), c.box == 9);
    EXPECT_EQ(scalar("SELECT STATUS FROM t_deploy_task WHERE NAME='" + std::string(c.name) + "'"), c.stored);
    // The list is read again after a command, which could drop the selection or leave it on
    // another task. The selected row is compared with the row the name has now, not with the one
    // it had before.
    const QModelIndexList selected = form.ListView1->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), rowOf(form, c.name));
  }
}

TEST_F(DeployForms, HangUpRefusedByTheModuleLeavesTheRowAsItWas) {
  addTask("Held-back", 1, 0);
  logIn(kEli, kEliPass);
  ShownBoxes boxes;
  TDeployTaskForm form(nullptr, &context);
  // isVisibleTo asks whether the button would show if the form did. The form is never shown here,
  // so isVisible would be false for the permitted buttons as well and would prove nothing.
  EXPECT_FALSE(form.btnHangUp->isVisibleTo(&form)) << "the button of a right not held is hidden";
  selectRow(form, rowOf(form, "Held-back"));
  // The click handler is called directly because the button is hidden. This way the request still
  // goes out and the refusal comes from the module's own check of the rights, not from the form.
  form.btnHangUpClick();
  EXPECT_TRUE(boxes.shown(8)) << boxes.all();
  EXPECT_EQ(form.ListView1Data(rowOf(form, "Held-back"), 0), LoadLangString(47037).c_str());
  EXPECT_EQ(scalar("SELECT STATUS FROM t_deploy_task WHERE NAME='Held-back'"), "0");
}

TEST_F(DeployForms, DeleteTakesTheSelectedTasksOutOfTheListAndTheModule) {
  // 12 tasks make a second page with two rows. Deleting both leaves 10 tasks and no page 2, so the
  // form has to step back to page 1 by itself.
  for (int i = 0; i < 12; ++i) addTask("Del-" + std::to_string(10 + i));
  ShownBoxes boxes;
  TDeployTaskForm form(nullptr, &context);
  form.btnEnd->click();
  form.ListView1->selectAll();
  form.btnRemove->click();
  EXPECT_TRUE(boxes.shown(9)) << boxes.all();
  EXPECT_EQ(form.lblSum->text().toStdString(), "10");
  EXPECT_EQ(form.currentPage, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_task"), "10");

  // The last page deleted too: no page is left, and the page and the count say the same.
  form.ListView1->selectAll();
  // The 10 tasks on the page are the last ones. With none left, the current page and the page
  // total are both 0 and the four page buttons are off, because there is no page to go to.
  form.btnRemove->click();
  EXPECT_EQ(form.lblSum->text().toStdString(), "0");
  EXPECT_EQ(form.currentPage, 0);
  EXPECT_EQ(form.edtPage->text().toStdString(), "0");
  EXPECT_EQ(form.lblSumPage->text().toStdString(), "/0");
  EXPECT_FALSE(form.btnHome->isEnabled() || form.btnPrior->isEnabled() || form.btnNext->isEnabled() ||
               form.btnEnd->isEnabled());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_task"), "0");
  // A task added since: Refresh shows it on page 1 of 1.
  addTask("Del-after");
  form.btnRefresh->click();
  EXPECT_EQ(form.edtPage->text().toStdString(), "1");
  EXPECT_EQ(form.lblSumPage->text().toStdString(), "/1");
  EXPECT_EQ(form.rowsShown(), 1);
}

// ---- The software deploy dialog ----

TEST_F(DeployForms, SoftwareDeployRefusesNamesOverThirtyBytes) {
  const std::string thirty = "a" + std::string("部署任务甲乙丙丁戊") + "bc";  // 1 + 27 + 2 bytes
  ASSERT_EQ(thirty.size(), 30u);
  // No devices are picked in this test, so a name that is accepted runs on to the next refusal,
  // 49033. That box therefore means the name has passed, 49030 that it is over 30 bytes, and 49029
  // that it is empty.
  struct Case {
    std::string name;
    unsigned box;
  } cases[] = {{thirty, 49033}, {thirty + "d", 49030}, {"", 49029}};
  for (const auto& c : cases) {
    ShownBoxes boxes;
    TDeployDevSoftwareForm form(nullptr, &context);
    form.PresetSoftware(image(7, "Fw-Base"));
    form.edtTaskName->setText(QString::fromStdString(c.name));
    form.bbtnOk->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.box) + "]") << c.name;
  }
}

TEST_F(DeployForms, SoftwareDeployDelayMustBeAWholeNumberOfMinutesInRange) {
  // Unit 0 counts minutes and unit 1 days, and both end at the same limit: 30 days * 24 * 60 =
  // 43200 minutes. An accepted delay again runs on to 49033, because no devices are picked. A
  // leading zero ("05") and trailing letters are refused like a number out of range, while an
  // empty edit has its own message, 49038.
  struct Case {
    int unit;
    const char* text;
    unsigned box;
  } cases[] = {{1, "30", 49033}, {1, "31", 49039}, {0, "43200", 49033}, {0, "43201", 49039},
               {0, "0", 49039},  {0, "05", 49039}, {0, "", 49038},      {0, "12abc", 49039}};
  for (const auto& c : cases) {
    ShownBoxes boxes;
    TDeployDevSoftwareForm form(nullptr, &context);
    form.PresetSoftware(image(7, "Fw-Base"));
    form.edtTaskName->setText("Delayed");
    form.cbDispatchWay->setCurrentIndex(1);
    form.cbTimeUnit->setCurrentIndex(c.unit);
    form.edtTime->setValidator(nullptr);  // as pasted
    form.edtTime->setText(c.text);
    form.bbtnOk->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.box) + "]") << c.text << " unit " << c.unit;
  }
}

TEST_F(DeployForms, SoftwareDeployOffersToRemoveDevicesOfOtherClasses) {
  const int a = addKnownDevice("CLS-A", "A");
  const int c = addKnownDevice("CLS-C", "C");
  ShownBoxes boxes;
  TDeployDevSoftwareForm form(nullptr, &context);
  form.PresetSoftware(image(7, "Fw-Two", "A;B;"));
  form.edtTaskName->setText("Classes");
  // Armed before the click, since the click opens the picker as a modal dialog and does not return
  // until it closes. The same order holds for whenShown further down.
  pickDevicesWhenShown({a, c});
  form.btnSelectDev->click();
  ASSERT_EQ(form.deviceList.size(), 2u);
  // Once devices are listed, Select Device stays off until Remove All has emptied the list, so a
  // second pick cannot be mixed into the first.
  EXPECT_FALSE(form.btnSelectDev->isEnabled());
  // Why Select Device is off is said beside it, and on it.
  EXPECT_TRUE(form.lblSelectNote->isVisibleTo(&form));
  EXPECT_EQ(form.lblSelectNote->text(), QString::fromStdString(LoadLangString(49060)));
  EXPECT_EQ(form.btnSelectDev->toolTip(), QString::fromStdString(LoadLangString(49060)));
  clearRelay();
  form.bbtnOk->click();
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(49034) + "]");
  // The boxes answer Yes unless a test sets another answer, so the question 49034 removes the
  // device of class C, which "A;B;" does not name. OK then ends without creating the task, and the
  // operator sees the shortened list before pressing it again.
  ASSERT_EQ(form.deviceList.size(), 1u);
  EXPECT_EQ(form.deviceList[0].id, a);
  EXPECT_FALSE(any(sent(), {3, 6, 1})) << "no task is made until OK is pressed again";
  EXPECT_NE(form.ModalResult(), vcl::mrOk);
  form.btnRemoveAll->click();
  EXPECT_TRUE(form.btnSelectDev->isEnabled());
  EXPECT_FALSE(form.lblSelectNote->isVisibleTo(&form));
  EXPECT_TRUE(form.btnSelectDev->toolTip().isEmpty());
}

// The device types are the library's at OK, also when another operator changed them after the software
// was picked; a No to the removal keeps the devices and says what to do.
TEST_F(DeployForms, SoftwareDeployChecksTheLibrarysDeviceTypesAndSaysWhatToDoAfterNo) {
  // The hub lists an image with its file in the library.
  db().exec("INSERT INTO t_device_software (NAME, TYPE, VERSION, SOFTWAREDIR, SIZE, SUITABLE_DEVICE_TYPE) VALUES "
            "('Fw-Now', 2, '2.0', '..|softwarelibrary|Fw-Now', 64, 'A;')");
  // The file has 64 bytes, the same number as SIZE in the row above. Without the file the hub
  // would not list the image, and the dialog could not read its present device types.
  std::ofstream(hub->tree().path("softwarelibrary/Fw-Now")) << std::string(64, 'i');
  const int id = std::stoi(scalar("SELECT ID FROM t_device_software WHERE NAME = 'Fw-Now'"));
  const int a = addKnownDevice("NOW-A", "A");
  const int c = addKnownDevice("NOW-C", "C");
  ShownBoxes boxes;
  boxes.answer = vcl::IDNO;
  TDeployDevSoftwareForm form(nullptr, &context);
  form.PresetSoftware(image(id, "Fw-Now", "A;C;"));  // as it was when it was picked
  form.edtTaskName->setText("Types of now");
  pickDevicesWhenShown({a, c});
  form.btnSelectDev->click();
  ASSERT_EQ(form.deviceList.size(), 2u);
  clearRelay();
  form.bbtnOk->click();
  // Two boxes in this order: the question about the devices of other classes and, after No, the
  // hint that names the permitted types. The hint says "A;", the value in the library, and not the
  // "A;C;" the form was given. With the old value both devices would have fitted and no question
  // would have come.
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(49034) + "][" + LoadLangFormat(63567, "%s", "A;") + "]");
  EXPECT_EQ(form.deviceList.size(), 2u) << "kept on No";
  EXPECT_FALSE(any(sent(), {3, 6, 1}));
  EXPECT_NE(form.ModalResult(), vcl::mrOk);
}

// Twenty-character serials that differ only at their end, and long names, show whole in the
// software deploy's list, as in the configuration deploy's.
TEST_F(DeployForms, SoftwareDeployShowsLongSerialsAndNamesWhole) {
  TDeployDevSoftwareForm form(nullptr, &context);
  form.resize(760, 560);
  form.show();
  QApplication::processEvents();
  // Taken while the list is empty, because showDevices widens these columns to fit their texts;
  // the end of the test compares against these widths.
  const int nameWidth = form.lvDevice->columnWidth(1), serialWidth = form.lvDevice->columnWidth(4);
  for (const char* serial : {"SN00000000000000LW01", "SN00000000000000LW02"}) {
    DeviceData d;
    d.serialNumber = serial;
    d.deviceName = "Gateway on the third floor of the south wing, room 301";
    form.deviceList.push_back(d);
  }
  form.showDevices();
  const QFontMetrics metrics(form.lvDevice->font());
  for (int column : {1, 4}) {
    SCOPED_TRACE(column);
    // Row 1 is the second device, whose serial differs from the first in the last character alone.
    // A cut column would make the two look the same.
    const QModelIndex cell = form.lvDevice->model()->index(1, column);
    const QString text = cell.data().toString();
    EXPECT_GE(form.lvDevice->columnWidth(column), metrics.horizontalAdvance(text)) << "the whole text fits";
    // The tooltip is searched for the escaped text, since characters such as < or & appear in HTML
    // as entities.
    EXPECT_NE(cell.data(Qt::ToolTipRole).toString().indexOf(text.toHtmlEscaped()), -1);
  }
  form.deviceList.clear();
  form.showDevices();
  EXPECT_EQ(form.lvDevice->columnWidth(1), nameWidth) << "back to the form's width";
  EXPECT_EQ(form.lvDevice->columnWidth(4), serialWidth);
}

TEST_F(DeployForms, SoftwareDeployCreatesTheTaskWithImageAndDevicesInFifties) {
  const int softwareId = addSoftware("Fw-Wide", "GW-1000;");
  // 120 devices are more than two full packets of 50, so the test sees full packets as well as a
  // shorter last one. Their class is the default "GW-1000", which the image's types name, so the
  // dialog has no device to remove.
  std::set<int> ids;
  for (int i = 0; i < 120; ++i) ids.insert(addKnownDevice("WIDE-" + std::to_string(1000 + i)));
  ShownBoxes boxes;
  TDeployDevSoftwareForm form(nullptr, &context);
  form.PresetSoftware(image(softwareId, "Fw-Wide", "GW-1000;"));
  form.edtTaskName->setText("Wide rollout");
  form.memoDesc->setPlainText("Night window");
  pickDevicesWhenShown(ids);
  form.btnSelectDev->click();
  ASSERT_EQ(form.deviceList.size(), 120u);
  clearRelay();
  const int before = static_cast<int>(std::time(nullptr));
  form.bbtnOk->click();
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(49037) + "]");
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);

  const auto packets = sent();
  std::vector<Route> routes;
  for (const auto& p : packets) routes.push_back(routeOf(p));
  // The library's record of now, the file server's state, then the task, its image and its devices.
  const std::vector<Route> expected{{3, 5, 5}, {1, 7, 1}, {3, 6, 1}, {3, 6, 2}, {3, 2, 2}, {3, 2, 2}, {3, 2, 2}};
  EXPECT_EQ(routes, expected);
  std::vector<int> items, opcodes;
  for (const auto& p : packets) {
    if (!(routeOf(p) == Route{3, 2, 2})) continue;
    // Each device packet repeats the login, the opcode and the task in front of its items, and
    // nextSequence steps from one item to the next until the packet has no more.
    FieldReader r({}, p.data(), static_cast<int>(p.size()));
    int count = 0, number = 0, op = -1, task = 0, n = 0;
    std::string login;
    ASSERT_TRUE(r.readInt("count", count) && r.readInt("number", number) && r.readString("login", login, 101) &&
                r.readInt("op", op) && r.readInt("task", task));
    while (r.nextSequence("item")) {
      int id = 0;
      EXPECT_TRUE(r.readInt("id", id));
      ++n;
    }
    items.push_back(n);
    opcodes.push_back(op);
  }
  EXPECT_EQ(items, (std::vector<int>{50, 50, 20}));
  // Each packet carries opcode 1. The 120 rows counted below show that the later packets add to
  // the devices of the earlier ones; if they replaced them, 20 would be left.
  EXPECT_EQ(opcodes, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID "
                   "WHERE t.NAME='Wide rollout'"),
            "120");
  EXPECT_EQ(scalar("SELECT s.DEVICE_SOFTWARE_ID FROM t_deploy_device_software s JOIN t_deploy_task t "
                   "ON t.ID = s.DEPLOY_TASK_ID WHERE t.NAME='Wide rollout'"),
            std::to_string(softwareId));
  // The create time is now, in seconds since 1970.
  EXPECT_GE(std::stoi(scalar("SELECT CREATETIME FROM t_deploy_task WHERE NAME='Wide rollout'")), before);
}

TEST_F(DeployForms, SoftwareDeployStopsWhileTheFileServerIsOff) {
  // The depot's switch in systemParam.ini, which the system parameters show.
  const std::string settings = hub->tree().path("conf/systemParam.ini");
  // The changed value reaches the file with ini_save, so the order is set, save, close. The hub
  // reads the switch from this file, which lies in its own tree.
  auto switchDepot = [&](int serverStatus) {
    ini_t ini = ini_open(settings.c_str());
    ASSERT_NE(ini, nullptr);
    ini_set_int_value(ini, "FILE", "ServerStatus", serverStatus);
    ini_save(ini);
    ini_close(ini);
  };
  switchDepot(0);  // off
  const int device = addKnownDevice("OFF-1");
  // Run with No and with Yes, because the answer must make no difference: in both cases the form
  // asks the library and the file server and then sends nothing more.
  for (int answer : {vcl::IDNO, vcl::IDYES}) {
    ShownBoxes boxes;
    boxes.answer = answer;
    TDeployDevSoftwareForm form(nullptr, &context);
    form.PresetSoftware(image(7, "Fw-Off", "GW-1000"));
    form.edtTaskName->setText("Server off");
    pickDevicesWhenShown({device});
    form.btnSelectDev->click();
    clearRelay();
    form.bbtnOk->click();
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0], LoadLangString(26)) << answer;
    std::vector<Route> routes;
    for (const auto& p : sent()) routes.push_back(routeOf(p));
    EXPECT_EQ(routes, (std::vector<Route>{{3, 5, 5}, {1, 7, 1}})) << "no task while the file server is off";
    EXPECT_NE(form.ModalResult(), vcl::mrOk);
  }
  // The hub and its files are shared by the suite. Left off, the switch would stop the software
  // deploys of the tests that run after this one.
  switchDepot(1);
}

TEST_F(DeployForms, SoftwareDeployTakesTheTaskBackWhenItsDevicesAreRefused) {
  const int softwareId = addSoftware("Fw-Back", "GW-1000");
  const int good = addKnownDevice("BACK-1"), bad = addKnownDevice("BACK-2");
  // The task and its image are stored before the devices are sent, so a refused device leaves a
  // task behind that the dialog must remove. Both devices travel in one packet, and the failure of
  // one refuses the whole list.
  refuseDevice(bad);
  ShownBoxes boxes;
  TDeployDevSoftwareForm form(nullptr, &context);
  form.PresetSoftware(image(softwareId, "Fw-Back", "GW-1000"));
  form.edtTaskName->setText("Take back");
  pickDevicesWhenShown({good, bad});
  form.btnSelectDev->click();
  clearRelay();
  form.bbtnOk->click();
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(49035) + "]");
  EXPECT_NE(form.ModalResult(), vcl::mrOk);
  const auto packets = sent();
  ASSERT_FALSE(packets.empty());
  // The delete has to be the last packet. The row count below then shows that the module carried
  // it out and that the name is free for another try.
  ASSERT_EQ(routeOf(packets.back()), (Route{3, 2, 5}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_task WHERE NAME='Take back'"), "0");
}

// ---- Modify, details and the wizard ----

TEST_F(DeployForms, ModifyKeepsTaskDevicesTheClientDoesNotKnow) {
  const int task = addTask("Keep unknown", 0, 0);
  std::vector<int> devices;
  for (int i = 0; i < 3; ++i) devices.push_back(addKnownDevice("KEEP-" + std::to_string(i)));
  // In the hub's table but not in context.devices, so the form has no name or serial for it. If
  // the form built its list from the map alone, a save would silently drop this device from the
  // task.
  const int unknown = hub->addDevice("00AABB", "NOT-IN-MAP");
  devices.push_back(unknown);
  for (int d : devices)
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(task) + ", " +
              std::to_string(d) + ")");
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  selectRow(list, rowOf(list, "Keep unknown"));
  // Set inside the callback, so that the test fails if the form never opened. Otherwise the
  // expectations in there would simply not run.
  bool inside = false;
  whenShown<TModifyTaskFrom>([&](TModifyTaskFrom&) {
    inside = true;
    TTaskDeviceList* l = ModifyTaskFrom->gbDeviceList;
    EXPECT_EQ(l->total, 4);
    EXPECT_EQ(l->lvDeviceData(3, 1).toStdString(), std::to_string(unknown)) << "shown by its id";
    l->lvDevice->selectRow(0);
    l->btnRemove->click();
    ModifyTaskFrom->btnOk->click();
  });
  list.btnModify->click();
  DeployTaskForm = nullptr;
  EXPECT_TRUE(inside);
  EXPECT_TRUE(boxes.shown(9)) << boxes.all();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(task)), "3");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEVICE_ID=" + std::to_string(unknown)), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEVICE_ID=" + std::to_string(devices[0])), "0");
}

// Two operators open Modify Task of one task of two devices. Dana removes the first and runs the task
// again; the other, still showing both, removes the second: that save is refused naming Dana and the
// time, and the task keeps the device Dana kept.
TEST_F(DeployForms, TheLaterOfTwoChangesOfOneTaskIsRefusedNamingWhoAndWhen) {
  const int task = addTask("Two desks", 0, 0);
  const int a = addKnownDevice("DESK-A"), b = addKnownDevice("DESK-B");
  for (int d : {a, b})
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(task) + ", " +
              std::to_string(d) + ")");
  hub->addOperator("field.example", "Field-pass-31");
  ASSERT_EQ(hub->logIn("field.example", "Field-pass-31"), 1);
  // A second context stands for the other operator's client. It has its own login and its own
  // copies of the rights and the device map, while the hub and the process-wide task list are the
  // same.
  StandaloneContext other;
  other.hubHost = context.hubHost;
  other.hubPort = context.hubPort;
  other.loginName = "field.example";
  other.rightIds = context.rightIds;
  other.devices = context.devices;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  TaskData* cached = nullptr;
  ASSERT_TRUE(GTaskDeque::getInstance()->findTask(task, cached));
  auto open = [&](TModifyTaskFrom& form) {
    form.taskId = task;
    form.LoadTaskDevices();
    form.ShowTask(*cached, true);
    ASSERT_EQ(form.gbDeviceList->devices.size(), 2u);
  };
  // The one showing device `gone` removes it and saves; what it was told.
  auto removeAndSave = [&](TModifyTaskFrom& form, int gone) {
    // The row is searched by device id, since the order in which the form lists the two devices is
    // not something the test relies on.
    for (int r = 0; r < static_cast<int>(form.gbDeviceList->devices.size()); ++r)
      if (form.gbDeviceList->devices[static_cast<size_t>(r)].id == gone) form.gbDeviceList->lvDevice->selectRow(r);
    form.gbDeviceList->btnRemove->click();
    ShownBoxes boxes;
    form.btnOk->click();
    return boxes.all();
  };
  TModifyTaskFrom stale(nullptr, &other);
  hub->actAs("field.example");
  // The stale form is loaded while no task list is set, so it is on its own like the form of
  // another client. The global goes back to Dana's list before her form opens.
  DeployTaskForm = nullptr;
  open(stale);
  DeployTaskForm = &list;
  hub->actAs(kDana);
  {
    TModifyTaskFrom first(nullptr, &context);
    open(first);
    EXPECT_EQ(removeAndSave(first, a), "[" + LoadLangString(9) + "]");
  }
  // Looked up again after the save, because the list has been read anew and the pointer from
  // before may no longer point to a valid entry. The next line then takes a copy that the request
  // can work on.
  ASSERT_TRUE(GTaskDeque::getInstance()->findTask(task, cached));
  TaskData again = *cached;
  ASSERT_EQ(modifyTaskRequest(kHubHost, hub->hubPort(), kDana, again, 0), 1);  // run again
  const std::string row = " FROM t_deploy_task WHERE ID=" + std::to_string(task);
  EXPECT_EQ(scalar("SELECT MODIFIER" + row), kDana);
  // The expected name and time come from the row that the module wrote, not from the test's clock,
  // so a change of the second between the request and this line does no harm.
  qarv::plugin::ChangedMeanwhile who{kDana, std::stoi(scalar("SELECT MODIFYTIME" + row))};

  // The other operator's client has its own task list: its form speaks as that operator.
  DeployTaskForm = nullptr;
  hub->actAs("field.example");
  EXPECT_EQ(removeAndSave(stale, b), "[" + qarv::plugin::ChangedMeanwhileText(who) + "]");
  hub->actAs(kDana);
  EXPECT_NE(stale.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(DEVICE_ID) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(task)),
            std::to_string(b));
}

TEST_F(DeployForms, ModifyPutsTheOldDevicesBackWhenTheNewListIsRefused) {
  const int task = addTask("Old back", 0, 0);
  const int a = addKnownDevice("OLD-A"), b = addKnownDevice("OLD-B"), fresh = addKnownDevice("NEW-C");
  for (int d : {a, b})
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(task) + ", " +
              std::to_string(d) + ")");
  // The new list is {a, fresh}, and the module refuses fresh after the old list has already been
  // given up. Device b is in the old list alone, so finding it at the end shows that the form sent
  // the old list again.
  refuseDevice(fresh);
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  TModifyTaskFrom form(nullptr, &context);
  form.taskId = task;
  form.LoadTaskDevices();
  form.LoadDeployContent();
  TaskData* cached = nullptr;
  ASSERT_TRUE(GTaskDeque::getInstance()->findTask(task, cached));
  form.ShowTask(*cached, true);
  form.gbDeviceList->btnRemoveAll->click();
  pickDevicesWhenShown({a, fresh});
  form.gbDeviceList->btnSelectDev->click();
  ASSERT_EQ(form.gbDeviceList->devices.size(), 2u);
  form.btnOk->click();
  DeployTaskForm = nullptr;
  EXPECT_TRUE(boxes.shown(8)) << boxes.all();
  EXPECT_NE(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(DEVICE_ID ORDER BY DEVICE_ID) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" +
                   std::to_string(task)),
            std::to_string(std::min(a, b)) + "," + std::to_string(std::max(a, b)));
}

TEST_F(DeployForms, ModifyAsksBeforeAChangedListRunsAFinishedTaskAgain) {
  // A finished configuration task of two devices; one device removed, then OK.
  const int task = addRanTask("Ran once", "RAN-EXTRA");
  db().exec("UPDATE t_deploy_devices SET FAULTCODE=9003, FAULTSTRING='Invalid arguments' WHERE FINISH_STATUS = 2 AND"
            " DEPLOY_TASK_ID=" + std::to_string(task));
  const std::string before = taskRows(task);
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  // No comes first because it must leave the rows as they were. Yes rewrites them, and there would
  // be nothing left to compare with `before`.
  struct Case {
    int answer;
    bool rewritten;
  } cases[] = {{vcl::IDNO, false}, {vcl::IDYES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ShownBoxes boxes;
    boxes.answer = c.answer;
    TModifyTaskFrom form(nullptr, &context);
    form.taskId = task;
    form.LoadTaskDevices();
    ASSERT_EQ(form.gbDeviceList->devices.size(), 2u);
    form.memDesc->setPlainText("changed beside the list");
    form.gbDeviceList->lvDevice->selectRow(0);
    form.gbDeviceList->btnRemove->click();
    clearRelay();
    form.btnOk->click();
    ASSERT_FALSE(boxes.texts.empty());
    // The question names what happens: every listed device runs again, its result replaced.
    EXPECT_EQ(boxes.texts[0], LoadLangFormat(47058, "%d", 1));
    if (!c.rewritten) {
      EXPECT_EQ(boxes.texts.size(), 1u) << boxes.all();
      // On No nothing is sent but the read of the task's counter, asked before the question.
      const auto packets = sent();
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(routeOf(packets[0]), (Route{3, 2, 3}));
      EXPECT_NE(form.ModalResult(), vcl::mrOk);
      EXPECT_EQ(taskRows(task), before);
      EXPECT_NE(scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE ID=" + std::to_string(task)), "changed beside the list");
    } else {
      EXPECT_TRUE(boxes.shown(9)) << boxes.all();
      EXPECT_EQ(form.ModalResult(), vcl::mrOk);
      // The module takes the list as new: the device left runs again, the removed one is gone.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(task)), "1");
      // FINISH_STATUS -1 marks a device that has not run yet, so the kept device has lost its old
      // outcome and will be served again.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE FINISH_STATUS=-1 AND DEPLOY_TASK_ID=" +
                       std::to_string(task)),
                "1");
    }
  }
  DeployTaskForm = nullptr;
}

// The operator's query stays in force after Modify Task's OK: the list reads the tasks again and still
// shows only those the query matched.
TEST_F(DeployForms, ModifyKeepsTheQueryOfTheTaskList) {
  for (const char* name : {"Query-kept-1", "Query-kept-2", "Not-asked-for"}) addTask(name, 0, 4, 2);
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  list.edtTaskName->setText("Query-kept");
  list.btnQuery->click();
  ASSERT_EQ(list.lblSum->text(), "2");
  selectRow(list, rowOf(list, "Query-kept-1"));
  whenShown<TModifyTaskFrom>([&](TModifyTaskFrom&) {
    ModifyTaskFrom->memDesc->setPlainText("changed under a query");
    ModifyTaskFrom->btnOk->click();
    // A save that did not go through must not leave the test waiting for the form.
    if (ModifyTaskFrom->ModalResult() != vcl::mrOk) ModifyTaskFrom->SetModalResult(vcl::mrCancel);
  });
  list.btnModify->click();
  DeployTaskForm = nullptr;
  ASSERT_TRUE(boxes.shown(9)) << boxes.all();
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE NAME = 'Query-kept-1'"), "changed under a query");
  EXPECT_EQ(list.lblSum->text(), "2");
  EXPECT_GE(rowOf(list, "Query-kept-1"), 0);
  EXPECT_GE(rowOf(list, "Query-kept-2"), 0);
  EXPECT_LT(rowOf(list, "Not-asked-for"), 0);
  // Refresh shows every task again.
  list.btnRefresh->click();
  EXPECT_GE(rowOf(list, "Not-asked-for"), 0);
}

// A task another operator made after the list was read is found by the query: it searches what the
// module holds, not only the rows the form read when it opened.
TEST_F(DeployForms, AQueryFindsATaskAnotherOperatorMadeAfterTheListWasRead) {
  addTask("Read at the opening", 0, 4, 2);
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  ASSERT_GE(rowOf(list, "Read at the opening"), 0);
  // Written to the database behind the client, whose list was read when the form opened. A search
  // through that list alone would end with the message 47051, that nothing was found.
  addTask("Made by the other operator", 0, 0);
  // A piece from the middle of the name, so the query must match anywhere in it and not just at
  // the start.
  list.edtTaskName->setText("the other");
  list.btnQuery->click();
  DeployTaskForm = nullptr;
  EXPECT_EQ(list.lblSum->text(), "1");
  EXPECT_GE(rowOf(list, "Made by the other operator"), 0);
  EXPECT_FALSE(boxes.shown(47051)) << boxes.all();
}

// Another operator changed a finished task after this form opened: OK says who and when at once,
// without first asking whether to run the task again, and nothing of the form is stored.
TEST_F(DeployForms, ModifyOfATaskChangedMeanwhileSaysWhoBeforeAskingToRunItAgain) {
  const int task = addRanTask("Ran, then changed", "CHANGED-EXTRA");
  const std::string before = taskRows(task);
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  TaskData* cached = nullptr;
  ASSERT_TRUE(GTaskDeque::getInstance()->findTask(task, cached));
  TModifyTaskFrom form(nullptr, &context);
  form.taskId = task;
  form.LoadTaskDevices();
  form.ShowTask(*cached, true);
  ASSERT_EQ(form.gbDeviceList->devices.size(), 2u);
  const std::string row = " FROM t_deploy_task WHERE ID=" + std::to_string(task);
  // The other operator's save, as the module stores it.
  db().exec("UPDATE t_deploy_task SET DESCRIPTION = 'theirs', MODIFYSEQ = MODIFYSEQ + 1, MODIFIER = 'field.desk',"
            " MODIFYTIME = 1767000000 WHERE ID=" + std::to_string(task));
  form.memDesc->setPlainText("mine");
  form.gbDeviceList->lvDevice->selectRow(0);
  form.gbDeviceList->btnRemove->click();
  ShownBoxes boxes;
  // Yes on purpose: if the form asked its question about running again first, the answer would let
  // the save go on. The single expected box and the unchanged rows show that the check for a
  // foreign change comes earlier.
  boxes.answer = vcl::IDYES;
  form.btnOk->click();
  EXPECT_EQ(boxes.all(), "[" + qarv::plugin::ChangedMeanwhileText({"field.desk", 1767000000}) + "]");
  EXPECT_NE(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT DESCRIPTION" + row), "theirs");
  EXPECT_EQ(taskRows(task), before);
  DeployTaskForm = nullptr;
}

// A re-run from Modify Task changes the task's state at the module after the form read it back: the
// list shows the state the module holds once the form closes, without a Refresh.
TEST_F(DeployForms, TheTaskListShowsTheStateOfARerunFromModify) {
  const int task = addTask("Rerun shown", 0, 4, 0);
  for (const char* serial : {"RERUN-A", "RERUN-B"})
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, FAULTCODE) VALUES (" +
              std::to_string(task) + ", " + std::to_string(addKnownDevice(serial)) + ", 3, 9003)");
  ShownBoxes boxes;
  boxes.answer = vcl::IDYES;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  const int row = rowOf(list, "Rerun shown");
  ASSERT_GE(row, 0);
  QStringList beforeCells;
  // The first eight columns are kept as one string, so the row can be compared as a whole with its
  // later state and with the row of a freshly opened list.
  for (int c = 0; c < 8; ++c) beforeCells << list.ListView1->model()->index(row, c).data().toString();
  const QString before = beforeCells.join('|');
  selectRow(list, row);
  whenShown<TModifyTaskFrom>([&](TModifyTaskFrom&) {
    TTaskDeviceList* l = ModifyTaskFrom->gbDeviceList;
    l->lvDevice->selectRow(0);
    l->btnRemove->click();
    ModifyTaskFrom->btnOk->click();
    // The provisioning server takes the task up again as soon as its devices are back; none of them
    // has answered yet. The hub's poll, once a second, derives the task from these rows meanwhile.
    db().exec("UPDATE t_deploy_task SET STATUS = 1 WHERE ID=" + std::to_string(task));
  });
  list.btnModify->click();
  DeployTaskForm = nullptr;
  ASSERT_TRUE(boxes.shown(9)) << boxes.all();
  // A task made after it whose stored state its rows contradict: once the poll has put it right, the
  // poll has derived the rerun task too, after it was taken up.
  const int mark = addTask("Poll passed", 0, 4, 2);
  // The device rows of this task say finished, so the poll has to turn the 1 back into 4. Waiting
  // for that 4 shows that a full round has passed since the rerun task was set to running, without
  // a fixed sleep.
  db().exec("UPDATE t_deploy_task SET STATUS = 1 WHERE ID=" + std::to_string(mark));
  ASSERT_TRUE(qarv::test::waitFor(
      [&] { return scalar("SELECT STATUS FROM t_deploy_task WHERE ID=" + std::to_string(mark)) == "4"; }, 20000));
  // The row reads as the list of a fresh opening reads it.
  TDeployTaskForm fresh(nullptr, &context);
  const int after = rowOf(list, "Rerun shown"), shown = rowOf(fresh, "Rerun shown");
  ASSERT_GE(after, 0);
  ASSERT_GE(shown, 0);
  QStringList cells, freshCells;
  for (int c = 0; c < 8; ++c) {
    cells << list.ListView1->model()->index(after, c).data().toString();
    freshCells << fresh.ListView1->model()->index(shown, c).data().toString();
  }
  EXPECT_EQ(cells.join('|').toStdString(), freshCells.join('|').toStdString());
  // Status 1 is the text for running. Equal rows in both lists would not be enough by themselves,
  // since both could show the same wrong state.
  EXPECT_EQ(cells[0], TaskStatusText(1));
  EXPECT_NE(cells.join('|'), before);
}

TEST_F(DeployForms, ModifyAsksNothingWhenTheListOrTheTaskHasNotRun) {
  const int waiting = addTask("Not run", 0, 0);
  const int a = addKnownDevice("WAIT-A"), b = addKnownDevice("WAIT-B");
  for (int d : {a, b})
    db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(waiting) + ", " +
              std::to_string(d) + ")");
  const int ran = addTask("Ran, list kept", 0, 4, 0);
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  // The two cases in which a save puts no result at stake: a changed list of a task that has not
  // run yet, and a finished task whose list stays as it is.
  struct Case {
    int task;
    bool removeOne;
  } cases[] = {{waiting, true}, {ran, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    ShownBoxes boxes;
    // No on purpose: a question asked by mistake would be answered with No and stop the save. The
    // single success box 9 therefore proves that nothing was asked.
    boxes.answer = vcl::IDNO;
    TModifyTaskFrom form(nullptr, &context);
    form.taskId = c.task;
    form.LoadTaskDevices();
    form.memDesc->setPlainText("only the description");
    if (c.removeOne) {
      form.gbDeviceList->lvDevice->selectRow(0);
      form.gbDeviceList->btnRemove->click();
    }
    form.btnOk->click();
    EXPECT_EQ(boxes.all(), ShownBoxes::of({9}));
  }
  DeployTaskForm = nullptr;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(waiting)), "1");
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE ID=" + std::to_string(ran)), "only the description");
}

TEST_F(DeployForms, ModifyCountsTheDescriptionInBytesAsTheModuleDoes) {
  const int task = addTask("Described", 0, 0);
  const int device = addKnownDevice("DESC-1");
  db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(task) + ", " +
            std::to_string(device) + ")");
  std::string chinese;
  for (int i = 0; i < 85; ++i) chinese += "夜";  // 255 bytes
  // 85 characters of three bytes each are 255 bytes. One more "x" makes 256, which is accepted;
  // one more Chinese character makes 258, which is refused with 47028. Both texts have 86
  // characters, so a form that counted characters would treat them alike.
  struct Case {
    std::string description;
    unsigned box;
  } cases[] = {{chinese + "x", 9}, {chinese + "夜", 47028}};
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  for (const auto& c : cases) {
    ShownBoxes boxes;
    TModifyTaskFrom form(nullptr, &context);
    form.taskId = task;
    form.LoadTaskDevices();
    form.memDesc->setPlainText(QString::fromStdString(c.description));
    form.btnOk->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.box) + "]") << c.description.size();
  }
  DeployTaskForm = nullptr;
  // The accepted text of the first case is still stored, so the refused second save has changed
  // nothing.
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE ID=" + std::to_string(task)), chinese + "x");
}

TEST_F(DeployForms, ModifyOpensAFullySucceededTaskAsAView) {
  const int task = addTask("Viewed", 0, 4, 2);
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  selectRow(list, rowOf(list, "Viewed"));
  bool inside = false;
  whenShown<TModifyTaskFrom>([&](TModifyTaskFrom&) {
    inside = true;
    // Status 4 with result 2 means that each device succeeded. The list decides this before the
    // form opens and clears taskEditable, and the form then hides OK and locks its fields.
    EXPECT_FALSE(list.taskEditable);
    EXPECT_EQ(ModifyTaskFrom->taskId, task);
    EXPECT_FALSE(ModifyTaskFrom->btnOk->isVisibleTo(ModifyTaskFrom));
    EXPECT_FALSE(ModifyTaskFrom->cmbWay->isEnabled());
    EXPECT_TRUE(ModifyTaskFrom->memDesc->isReadOnly());
    EXPECT_FALSE(ModifyTaskFrom->gbDeviceList->btnRemoveAll->isEnabled());
    // Closes the modal form; without it btnModify->click() below would never return.
    ModifyTaskFrom->btnCancel->click();
  });
  list.btnModify->click();
  DeployTaskForm = nullptr;
  EXPECT_TRUE(inside);
}

TEST_F(DeployForms, DetailsCountAnotherImageOfTheSameNameAsAChange) {
  const int first = addSoftware("Fw-Same", "GW-1000");
  int second = 0;
  const int task = addTask("Same name", 1, 0);
  db().exec("INSERT INTO t_deploy_device_software VALUES (" + std::to_string(task) + ", " + std::to_string(first) +
            ")");
  const int device = addKnownDevice("SAME-1");
  db().exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(task) + ", " +
            std::to_string(device) + ")");
  // The picker captures `second` by reference and reads it when Details is clicked. That is why it
  // can be installed while `second` is still 0 and answers with the id assigned further down.
  provision_forms::SetSoftwarePicker([&](bool, SoftwareData& chosen) {
    chosen = image(second, "Fw-Same", "GW-1000");
    return true;
  });
  ShownBoxes boxes;
  TDeployTaskForm list(nullptr, &context);
  DeployTaskForm = &list;
  TModifyTaskFrom form(nullptr, &context);
  form.taskId = task;
  form.LoadTaskDevices();
  form.LoadDeployContent();
  ASSERT_EQ(form.edtContent->text().toStdString(), "Fw-Same");
  ASSERT_EQ(form.software.id, first);
  // Meanwhile the image is uploaded again under its name: another id.
  db().exec("UPDATE t_device_software SET NAME='Fw-Same-old' WHERE ID=" + std::to_string(first));
  // The older image has just been renamed, so this one can take its name. The task still refers to
  // the first id.
  second = addSoftware("Fw-Same", "GW-1000");
  form.btnDetail->click();
  // The name in the edit is the same before and after, so the form must compare the ids to notice
  // the change. If it compared names, OK would skip the 3/6/3 request and the task would keep the
  // first image.
  EXPECT_EQ(form.softwareChanged, 1);
  clearRelay();
  form.btnOk->click();
  DeployTaskForm = nullptr;
  EXPECT_TRUE(boxes.shown(9)) << boxes.all();
  EXPECT_TRUE(any(sent(), {3, 6, 3}));
  EXPECT_EQ(scalar("SELECT DEVICE_SOFTWARE_ID FROM t_deploy_device_software WHERE DEPLOY_TASK_ID=" +
                   std::to_string(task)),
            std::to_string(second));
}

TEST_F(DeployForms, WizardNeedsATemplateAFreeNameAndSendsEveryDeviceId) {
  // SetUp leaves the templates alone, so those of earlier tests are removed here. The first form
  // of this test needs an empty library.
  db().exec("DELETE FROM t_device_tempalte");
  std::set<int> ids;
  for (int i = 0; i < 3; ++i) ids.insert(addKnownDevice("WIZ-" + std::to_string(i)));
  addTask("Taken name", 0, 0);
  {
    // No template in the library: said at once, and Finish sends nothing.
    ShownBoxes boxes;
    TDeployProvisionForm form(nullptr, &context);
    EXPECT_TRUE(boxes.shown(46035)) << boxes.all();
    pickDevicesWhenShown(ids);
    form.btnSelectDevice->click();
    form.edtTaskName->setText("No template");
    clearRelay();
    boxes.texts.clear();
    form.btnFinish->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(46035) + "]");
    EXPECT_FALSE(any(sent(), {3, 3, 1}));
  }
  DevTemplateData t;
  t.name = "Lab profile";
  t.description = "Lab gateways";
  // The request fills in t.id, which is compared further down with the templateId in the wizard's
  // packet.
  ASSERT_EQ(addConfigTemplateRequest(kHubHost, hub->hubPort(), kDana, t), 1);
  // The module's 30 bytes are said at Finish, the edit cuts nothing: a name of 30 bytes goes whole.
  const std::string thirty = "Rollout 部署任务甲乙abcd";
  // 8 bytes for "Rollout ", 6 Chinese characters of 3 bytes and 4 letters: 8 + 18 + 4 = 30. The
  // added "e" makes 31 and is refused.
  ASSERT_EQ(thirty.size(), 30u);
  const std::string longer = thirty + "e";
  struct Case {
    std::string name;
    unsigned box;
    bool created;
    std::string stored;
  } cases[] = {{"Taken name", 19, false, ""},
               {" Lab rollout ", 9, true, "Lab rollout"},
               {longer, 49030, false, ""},
               {thirty, 9, true, thirty}};
  for (const auto& c : cases) {
    ShownBoxes boxes;
    TDeployProvisionForm form(nullptr, &context);
    EXPECT_EQ(form.combName->currentText().toStdString(), "Lab profile");
    EXPECT_EQ(form.memDesc->toPlainText().toStdString(), "Lab gateways");
    pickDevicesWhenShown(ids);
    form.btnSelectDevice->click();
    EXPECT_EQ(form.lblSum->text().toStdString(), "3");
    form.btnNext->click();
    form.edtTaskName->setText(QString::fromStdString(c.name));
    // The edit keeps the text exactly as typed, with its spaces and beyond 30 bytes. Trimming and
    // the length check happen at Finish, so " Lab rollout " is stored as "Lab rollout".
    EXPECT_EQ(form.edtTaskName->text().toStdString(), c.name);
    clearRelay();
    form.btnFinish->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangString(c.box) + "]") << c.name;
    EXPECT_EQ(form.ModalResult() == vcl::mrOk, c.created) << c.name;
    if (!c.created) continue;
    const auto packets = sent();
    // One request carries the task, the template and the device ids together. Unlike the software
    // dialog, the wizard has no half-made task to take back when something is refused.
    ASSERT_EQ(packets.size(), 1u);
    FieldReader r({}, packets[0].data(), static_cast<int>(packets[0].size()));
    std::string login, templateName, name, creator, description;
    int type = -1, way = -1, time = -1, templateId = 0, count = 0;
    ASSERT_TRUE(r.readString("login", login, 101) && r.readString("template", templateName, 101) &&
                r.readString("name", name, 101) && r.readInt("type", type) && r.readInt("way", way) &&
                r.readInt("time", time) && r.readString("creator", creator, 101) &&
                r.readString("description", description, 300) && r.readInt("templateId", templateId) &&
                r.readInt("count", count));
    std::set<int> sentIds;
    // The loop ends at `count` or at the first id that cannot be read. A packet that promises more
    // ids than it holds gives a smaller set, which the comparison with ids then reports.
    for (int i = 0, id = 0; i < count && r.readInt("id", id); ++i) sentIds.insert(id);
    EXPECT_EQ(name, c.stored);
    EXPECT_EQ(templateName, "Lab profile");
    EXPECT_EQ(templateId, t.id);
    EXPECT_EQ(sentIds, ids);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID "
                   "WHERE t.NAME='Lab rollout'"),
            "3");
  EXPECT_EQ(scalar("SELECT NAME FROM t_deploy_task WHERE NAME LIKE 'Rollout %'"), thirty) << "stored whole";
}

// A second pick replaces the wizard's devices (10, then 2: two listed), and the form says so beside
// the Select Device button.
TEST_F(DeployForms, WizardSaysThatANewPickReplacesItsDevices) {
  std::set<int> first, second;
  for (int i = 0; i < 10; ++i) first.insert(addKnownDevice("REP-" + std::to_string(i)));
  for (int i = 0; i < 2; ++i) second.insert(addKnownDevice("NEW-" + std::to_string(i)));
  ShownBoxes boxes;
  TDeployProvisionForm form(nullptr, &context);
  EXPECT_EQ(form.lblReplaces->text().toStdString(), LoadLangString(46038));
  EXPECT_FALSE(form.lblReplaces->text().isEmpty());
  pickDevicesWhenShown(first);
  form.btnSelectDevice->click();
  EXPECT_EQ(form.lblSum->text().toStdString(), "10");
  pickDevicesWhenShown(second);
  form.btnSelectDevice->click();
  EXPECT_EQ(form.lblSum->text().toStdString(), "2");
  std::set<int> listed;
  // Column 1 of the wizard's list holds the device id. Comparing sets shows that the listed
  // devices are those of the second pick, not merely that there are two of them.
  for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i) listed.insert(form.ListView1->topLevelItem(i)->text(1).toInt());
  EXPECT_EQ(listed, second);
}

// A template that another operator deleted after this one chose it: Finish names it, nothing is
// stored or woken, and the list offers only the templates that are left.
TEST_F(DeployForms, WizardRefusesATemplateDeletedSinceItWasChosenByName) {
  DevTemplateData kept, race;
  kept.name = "Kept profile";
  race.name = "Race2";
  ASSERT_EQ(addConfigTemplateRequest(kHubHost, hub->hubPort(), kDana, kept), 1);
  ASSERT_EQ(addConfigTemplateRequest(kHubHost, hub->hubPort(), kDana, race), 1);
  const int device = addKnownDevice("RACE-1");
  ShownBoxes boxes;
  TDeployProvisionForm form(nullptr, &context);
  // Chosen by its name, because templates of earlier tests may still be in the library and no
  // position in the box is certain.
  form.combName->setCurrentIndex(form.combName->findText("Race2"));
  ASSERT_EQ(form.combName->currentText().toStdString(), "Race2");
  pickDevicesWhenShown({device});
  form.btnSelectDevice->click();
  form.edtTaskName->setText("Race deploy");
  // Sent straight to the hub, so the open wizard is not told and still offers Race2. The deletion
  // comes to light when Finish is pressed.
  ASSERT_EQ(deleteConfigTemplateRequest(kHubHost, hub->hubPort(), kDana, {race.id}), 1);
  form.btnFinish->click();
  EXPECT_EQ(boxes.all(), "[" + LoadLangFormat(46039, "%s", "Race2") + "]");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_task WHERE NAME='Race deploy'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEVICE_ID=" + std::to_string(device)), "0");
  EXPECT_EQ(form.combName->findText("Race2"), -1);
  EXPECT_NE(form.combName->findText("Kept profile"), -1);
}

TEST_F(DeployForms, WizardDelayIsAWholeNumberOfMinutes) {
  DevTemplateData t;
  t.name = "Delay profile";
  addConfigTemplateRequest(kHubHost, hub->hubPort(), kDana, t);
  const int device = addKnownDevice("DELAY-1");
  ShownBoxes boxes;
  TDeployProvisionForm form(nullptr, &context);
  pickDevicesWhenShown({device});
  form.btnSelectDevice->click();
  form.edtTaskName->setText("Delayed config");
  form.combDispatchWay->setCurrentIndex(1);
  form.combDispatchWayChange();
  ASSERT_TRUE(form.edtTime->isEnabled());
  form.edtTime->setValidator(nullptr);  // as pasted
  // Letters behind a number, both sides of the range and an empty edit. All four get the same
  // message with the limits 1 and 43200, whereas the software dialog has a message of its own for
  // the empty edit.
  for (const char* text : {"12abc", "0", "43201", ""}) {
    boxes.texts.clear();
    clearRelay();
    form.edtTime->setText(text);
    form.btnFinish->click();
    EXPECT_EQ(boxes.all(), "[" + LoadLangFormat(17, "%s%s", "1", "43200") + "]") << text;
    EXPECT_FALSE(any(sent(), {3, 3, 1})) << text;
  }
  boxes.texts.clear();
  // The upper limit itself is accepted, and DISPATCHTIME holds it unchanged, so the column counts
  // minutes.
  form.edtTime->setText("43200");
  form.btnFinish->click();
  EXPECT_EQ(boxes.all(), "[" + LoadLangString(9) + "]");
  EXPECT_EQ(scalar("SELECT DISPATCHTIME FROM t_deploy_task WHERE NAME='Delayed config'"), "43200");
}

// The two deploy forms name the dispatch setting alike, and the template editor's RPC label is in
// the language of the other labels.
TEST_F(DeployForms, TheDispatchSettingHasOneNameAndTheEditorsOperatorLabelFollowsTheLanguage) {
  // 1033 and 2052 are the Windows language ids of English (United States) and Chinese
  // (simplified). The texts are written out here and not loaded by id, since a wrong entry in the
  // language library would otherwise be compared with itself.
  struct Case {
    int language;
    const char* dispatch;
    const char* operation;
  } cases[] = {{1033, "Dispatch Way", "Operator"}, {2052, "下发方式", "操作"}};
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(LoadLangLibrary(c.language), 0);
    // Comes before the three forms are built, because a form takes its label texts when it is
    // constructed.
    qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
    TDeployDevSoftwareForm software(nullptr, &context);
    TDeployProvisionForm config(nullptr, &context);
    EXPECT_EQ(software.lblDispatchType->text().toStdString(), c.dispatch);
    EXPECT_EQ(config.lblDispatchType->text().toStdString(), c.dispatch);
    TCfgTemplateContentForm editor(nullptr);
    EXPECT_EQ(editor.lblOperator->text().toStdString(), c.operation);
  }
  // Export and language are process-wide, so both are put back; otherwise the forms built after
  // this test would keep the Chinese texts of the last case.
  qarv::plugin::BeginFormExport(nullptr, nullptr);
  LoadLangLibrary(1033);
}

}  // namespace
}  // namespace provision_test
