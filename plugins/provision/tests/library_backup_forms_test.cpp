// The software library and backup task dialogs against the real hub, provisioning, admin and
// inventory modules, driven through their controls with the context of a real login: what the
// operator is told, which packets reach the hub (seen by the relay), what the tables and the
// library's files hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/tests/qtapp.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/provision/Addprovisionbackuptaskfrm.h"
#include "plugins/provision/Addsoftwarefrm.h"
#include "plugins/provision/Backupprovisionfrm.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Modifydevicebackuptaskfrm.h"
#include "plugins/provision/Selectdevicetypefrm.h"
#include "plugins/provision/Updownsoftwareprogress.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/file_choice.h"
#include "plugins/provision/software_requests.h"
#include "plugins/common/changed_meanwhile.h"
#include "plugins/provision/tests/form_driving.h"
#include "plugins/provision/tests/provision_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;
using namespace qarv::provision;

namespace provision_test {
namespace {

namespace fs = std::filesystem;
using qarv::packet::FieldReader;

// The one operator that the tests log in; his name is also what CREATOR, the receivers and the
// refusal of a second change are compared with.
constexpr const char* kIna = "ina.example";
constexpr const char* kInaPass = "Ina-pass-32";

// The head of a kept AddBackupTaskDevices packet and its device count.
struct DevicePacket {
  // An op of -1 is neither the 0 that the add dialog sends nor the 1 that the modify dialog sends,
  // so a packet whose op was not read cannot pass for either. `items` is counted from the sequence
  // itself and not taken from `count`.
  int count = 0, number = 0, op = -1, task = 0, items = 0;
};
// Reads the fields in the order in which they lie in the packet. The reads are chained with &&, so
// the first one that fails marks the test as failed and leaves the later fields at their defaults;
// the function still returns what it has.
DevicePacket readDevicePacket(const Bytes& p) {
  DevicePacket d;
  std::string login;
  FieldReader r({}, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(r.readInt("count", d.count) && r.readInt("number", d.number) && r.readString("login", login, 101) &&
              r.readInt("op", d.op) && r.readInt("task", d.task));
  // The ids themselves are dropped. Which devices were stored is checked in the table with
  // devicesOf(); here only the size of each portion matters.
  while (r.nextSequence("item")) {
    int id = 0;
    EXPECT_TRUE(r.readInt("id", id));
    ++d.items;
  }
  return d;
}

// Takes the condition as the first field of a query packet, so it fits only requests that begin
// with it, such as the {3, 4, 2} queries.
std::string conditionOf(const Bytes& p) {
  std::string text;
  FieldReader r({}, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(r.readString("condition", text, 400));
  return text;
}

// Answers the file and folder dialogs with `path` while it lives.
struct ChosenPath {
  // The hook captures `this`, so the object has to stay where it was built while it is installed.
  // The hook that was there before is kept and put back by the destructor, which lets these
  // objects nest as long as they end in reverse order.
  explicit ChosenPath(std::string p) : path(std::move(p)) {
    previous = provision_forms::SetFileChoiceHook(
        [this](provision_forms::FileChoice, const QString&) { return QString::fromStdString(path); });
  }
  ~ChosenPath() { provision_forms::SetFileChoiceHook(previous); }
  std::string path;
  provision_forms::FileChoiceHook previous;
};

// All tests share one hub and its database, which are costly to start, while the context and the
// temporary folder belong to a single test. SetUp therefore empties the tables, logs in afresh and
// drops the packets kept so far, so that a test counts only its own rows and packets.
class LibraryBackupForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application object has to exist before the first form is built, as Qt widgets cannot be
    // created without one.
    vcltest::app();
    hub = new ProvisionHub;
    hub->addOperator(kIna, kInaPass);
  }
  static void TearDownTestSuite() {
    delete hub;
    hub = nullptr;
  }
  void SetUp() override {
    UseLangLibrary(nullptr);
    for (const char* table : {"t_backup_task", "t_backup_devices", "t_backup_operator", "t_device_software",
                              "t_device_type", "t_device"})
      db().exec(std::string("DELETE FROM ") + table);
    // Dropped here as well as in TearDown: a trigger left by a run that broke off would refuse a
    // device of this test, and creating one of the same name again would fail.
    db().exec("DROP TRIGGER IF EXISTS refuse_backup_device");
    ASSERT_EQ(hub->logIn(kIna, kInaPass), 1);
    context.hubHost = kHubHost;
    // The forms get the relay's port, so their packets are kept. The helpers that talk to
    // hub->hubPort() go past the relay and do not show up in sent().
    context.hubPort = hub->port();  // through the relay
    context.loginName = kIna;
    context.devices.clear();
    context.rightIds.clear();
    // The rights come from the hub for the operator just logged in, so the forms see the same set
    // as after a real login.
    ASSERT_EQ(queryOperatorAuthRequest(kHubHost, hub->hubPort(), kIna, context.rightIds), 1);
    clearRelay();
  }
  void TearDown() override { db().exec("DROP TRIGGER IF EXISTS refuse_backup_device"); }

  static qarv::test::TestDatabase& db() { return hub->db(); }
  // An image row with its file in the hub's library (the hub lists no image without its file).
  static void addImageRow(const std::string& name, const std::string& suitable) {
    // Paths are stored with '|' in place of '/'. SIZE has to agree with the 4096 bytes written to
    // the file below.
    db().exec("INSERT INTO t_device_software (NAME, TYPE, VERSION, SOFTWAREDIR, SIZE, SUITABLE_DEVICE_TYPE) VALUES ('" +
              name + "', 2, '1', '..|softwarelibrary|" + name + "', 4096, '" + suitable + "')");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a form asks the hub for its list.
    std::ofstream(hub->tree().path("softwarelibrary/" + name)) << std::string(4096, 'i');
  }
  std::string scalar(const std::string& sql) { return db().scalar(sql); }
  // Settling comes first: a packet still on its way would otherwise arrive after the clearing and
  // be counted for the next step.
  void clearRelay() {
    hub->relay().settle();
    hub->relay().clear();
  }
  // Waits for the relay to come to rest and returns a copy of what it kept. Nothing is cleared, so
  // a second call gives the same packets again, plus later ones.
  std::vector<Bytes> sent() {
    EXPECT_TRUE(hub->relay().settle());
    return hub->relay().requests();
  }
  // A device in the hub's table and the client's map; its id.
  int addKnownDevice(const std::string& serial) {
    DeviceData d;
    // The id is given by the hub, and the client's entry takes it over with the same OUI and
    // serial number, so both sides mean the same device.
    d.id = hub->addDevice("00AABB", serial);
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.deviceName = serial;
    d.productClass = "GW-1000";
    d.groupId = -1;
    // The key is made from the device's own fields, so they must be filled in before this line.
    context.devices[MakeDeviceKey(d)] = d;
    return d.id;
  }
  // Serials are the prefix and a number from 1000 up: three devices with "RF" are RF1000, RF1001
  // and RF1002. The set is ordered by id, so *rbegin() is the device with the highest id.
  std::set<int> addKnownDevices(int n, const std::string& prefix) {
    std::set<int> ids;
    for (int i = 0; i < n; ++i) ids.insert(addKnownDevice(prefix + std::to_string(1000 + i)));
    return ids;
  }
  // Refuses every insert of this device into a backup task.
  void refuseBackupDevice(int deviceId) {
    // SIGNAL makes the INSERT fail with an error, which the module meets as a real database
    // failure. The trigger has a fixed name, so a test can refuse one device at a time.
    db().exec("CREATE TRIGGER refuse_backup_device BEFORE INSERT ON t_backup_devices FOR EACH ROW BEGIN IF "
              "NEW.DEVICE_ID = " + std::to_string(deviceId) + " THEN SIGNAL SQLSTATE '45000'; END IF; END");
  }
  // The backup tasks as the module lists them, by name.
  BackupDeviceTaskData taskNamed(const std::string& name) {
    std::vector<BackupDeviceTaskData> all;
    EXPECT_EQ(queryAllBackupDeviceTaskRequest(kHubHost, hub->hubPort(), all), 1);
    for (const auto& t : all)
      if (t.name == name) return t;
    ADD_FAILURE() << "no task " << name;
    return {};
  }
  // Device rows of a task, as the module stores them.
  void giveDevices(int taskId, const std::set<int>& ids) {
    for (int id : ids)
      db().exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(taskId) + ", " +
                std::to_string(id) + ")");
  }
  // Ordered by id so that the text can be compared with joined(), whose set has the same order;
  // devices 7 and 9 give "7,9" on both sides.
  std::string devicesOf(int taskId) {
    return scalar("SELECT GROUP_CONCAT(DEVICE_ID ORDER BY DEVICE_ID) FROM t_backup_devices WHERE BACKUP_TASK_ID = " +
                  std::to_string(taskId));
  }
  static std::string joined(const std::set<int>& ids) {
    std::string s;
    for (int id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
  }
  // The add dialog filled with a valid task: name, folder and the devices picked.
  void fillAdd(TAddProvisionBackupTaskForm& form, const std::string& name, const std::set<int>& devices) {
    form.edtTaskName->setText(QString::fromStdString(name));
    ChosenPath folder("/srv/bk/cpe");
    form.btnSelect->click();
    // Has to be arranged before the click: the selection dialog opens inside it, and the click
    // returns only when that dialog is closed.
    pickDevicesWhenShown(devices);
    form.gbDeviceList->btnSelectDev->click();
  }

  static ProvisionHub* hub;
  StandaloneContext context;
  // Made anew for each test, as gtest builds a fixture object per test, so files of the same name
  // do not meet.
  std::string dir = qarv::test::makeTempDir("provlib");
};
ProvisionHub* LibraryBackupForms::hub = nullptr;

// ---- Backup tasks ----

TEST_F(LibraryBackupForms, QuerySendsTheNameAsALiteralAndFindsExactNamesOnly) {
  // Two layers of escaping apply: 'back\\\\slash' in the source is 'back\\slash' in SQL and
  // back\slash in the table. 'O''Neil' is stored as O'Neil. The five rows are the count expected
  // when the form opens.
  db().exec("INSERT INTO t_backup_task (NAME, TYPE, CREATOR, BACKUPDIR) VALUES ('O''Neil', 1, 'ina.example', '|b'), "
            "('back\\\\slash', 0, 'ina.example', '|b'), ('a and b', 1, 'ina.example', '|b'), "
            "('a', 1, 'ina.example', '|b'), ('b', 0, 'ina.example', '|b')");
  ShownBoxes opening;
  TBackupProvisionForm form(nullptr, &context);
  ASSERT_EQ(form.recordCount, 5);
  // `type` serves twice, as the index chosen in the type box and as the number expected after
  // "TYPE=". An empty name leaves the NAME part out, so every task of that type is found: three
  // rows have type 1. In the last case each quote in the text is doubled, which keeps the whole
  // text one literal that no task is called.
  struct Case {
    std::string name;
    int type;
    std::string condition;
    std::set<std::string> found;
  } cases[] = {
      {"O'Neil", 1, "NAME='O''Neil' AND TYPE=1", {"O'Neil"}},
      {"back\\slash", 0, "NAME='back\\\\slash' AND TYPE=0", {"back\\slash"}},
      {"a and b", 1, "NAME='a and b' AND TYPE=1", {"a and b"}},
      {"a", 1, "NAME='a' AND TYPE=1", {"a"}},
      {"", 1, "TYPE=1", {"O'Neil", "a and b", "a"}},
      {"O'Neil", 0, "NAME='O''Neil' AND TYPE=0", {}},
      {"' OR '1'='1", 1, "NAME=''' OR ''1''=''1' AND TYPE=1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + std::to_string(c.type));
    clearRelay();
    ShownBoxes boxes;
    form.edtTaskName->setText(QString::fromStdString(c.name));
    form.cbTaskType->setCurrentIndex(c.type);
    form.btnQuery->click();
    // Exactly one query per click, so the condition checked next is the one that produced the rows
    // shown.
    const auto queries = packetsOf(sent(), {3, 4, 2});
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(conditionOf(queries[0]), c.condition);
    std::set<std::string> shown;
    // A set, since the order of the rows is not the point here; the record count below notices a
    // row listed twice, which the set would hide.
    for (int r = 0; r < form.rowsOnPage; ++r) shown.insert(form.lvTaskData(r, 1).toStdString());
    EXPECT_EQ(shown, c.found);
    EXPECT_EQ(form.recordCount, static_cast<int>(c.found.size()));
    if (c.found.empty()) {
      EXPECT_EQ(boxes.all(), ShownBoxes::of({48024}));
    }
  }
  // A name the module could not read is not sent: nothing can match it.
  clearRelay();
  ShownBoxes boxes;
  // 200 characters are longer than any name that the add dialog lets through, where 30 bytes are
  // already refused.
  form.edtTaskName->setText(QString(200, 'n'));
  form.btnQuery->click();
  EXPECT_TRUE(packetsOf(sent(), {3, 4, 2}).empty());
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48024}));
  EXPECT_EQ(form.recordCount, 0);
}

TEST_F(LibraryBackupForms, AddSendsTrimmedNameDelayStoredFolderAndDevicesInFifties) {
  // 120 devices are two full portions of 50 and a rest of 20, so both the full and the partly
  // filled packet occur.
  const std::set<int> devices = addKnownDevices(120, "BK");
  TAddProvisionBackupTaskForm form(nullptr, &context);
  fillAdd(form, "  nightly  ", devices);
  // Way 1 makes the delay count, and unit 1 is days: 30 days are 30 * 1440 = 43200 minutes, the
  // value looked for in the stored task. It is also the longest delay in days that passes, as 31
  // is refused.
  form.cbDispatchWay->setCurrentIndex(1);
  form.edtTime->setText("30");
  form.cbDateUnit->setCurrentIndex(1);
  EXPECT_EQ(form.edtBackupDir->text().toStdString(), "/srv/bk/cpe");
  // Clears what filling in the dialog may have sent, so the packets below come from the add button
  // alone.
  clearRelay();
  ShownBoxes boxes;
  form.bbtnAdd->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48125}));
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  const BackupDeviceTaskData t = taskNamed("nightly");
  EXPECT_EQ(t.dispatchWay, 1);
  EXPECT_EQ(t.dispatchTime, 43200);
  EXPECT_EQ(t.backupDir, "|srv|bk|cpe");
  EXPECT_EQ(t.creator, kIna);
  // Both sides are seconds since 1970; a minute of slack allows for the time between the save and
  // this check.
  EXPECT_NEAR(t.createTime, static_cast<double>(std::time(nullptr)), 60.0);
  EXPECT_EQ(devicesOf(t.id), joined(devices));
  std::vector<int> items;
  for (const Bytes& p : packetsOf(sent(), {3, 4, 6})) {
    const DevicePacket d = readDevicePacket(p);
    EXPECT_EQ(d.op, 0);
    EXPECT_EQ(d.task, t.id);
    items.push_back(d.items);
  }
  // The order counts too: the full portions go first and the rest last, and each one carries the
  // id of the task just created.
  EXPECT_EQ(items, (std::vector<int>{50, 50, 20}));
}

TEST_F(LibraryBackupForms, AddRefusesWhatTheModuleCouldNotKeepAndSendsNothing) {
  const int device = addKnownDevice("LIM-1");
  // Gives the last case a name that is already in the table.
  db().exec("INSERT INTO t_backup_task (NAME, CREATOR) VALUES ('taken', 'ina.example')");
  // 129 characters would pass a limit of 255 or 256 counted in characters; only counting the UTF-8
  // bytes refuses this text.
  std::string twoByte258;  // 129 characters, 258 bytes
  for (int i = 0; i < 129; ++i) twoByte258 += "\xc3\xa9";
  // Each case has one thing wrong and is valid otherwise, so the message shown can only come from
  // that thing. An empty delay has its own message, 49038, while 0 and 31 days share the one for a
  // value out of range, 49039.
  struct Case {
    const char* what;
    std::string name;
    int way;
    const char* time;
    int unit;
    bool folder;
    std::string description;
    bool devices;
    unsigned message;
  } cases[] = {
      {"name of 30 bytes", std::string(30, 'n'), 0, "", 0, true, "", true, 48129},
      {"ten characters of 3 bytes", "每日备份配置文件任务", 0, "", 0, true, "", true, 48129},
      {"blank name", "   ", 0, "", 0, true, "", true, 48128},
      {"31 days", "late", 1, "31", 1, true, "", true, 49039},
      {"no delay", "late", 1, "", 0, true, "", true, 49038},
      {"delay 0", "late", 1, "0", 0, true, "", true, 49039},
      {"no folder", "late", 0, "", 0, false, "", true, 49040},
      {"description of 258 bytes", "late", 0, "", 0, true, twoByte258, true, 48130},
      {"255 bytes and a line break, stored as CR LF", "late", 0, "", 0, true, std::string(255, 'd') + "\n", true, 48130},
      {"no device", "late", 0, "", 0, true, "", false, 48133},
      {"name in use", "taken", 0, "", 0, true, "", true, 48127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new form for each case, so that nothing typed or picked in the case before can decide this
    // one.
    TAddProvisionBackupTaskForm form(nullptr, &context);
    if (c.devices) {
      fillAdd(form, c.name, {device});
    } else {
      // The same as fillAdd() without the picking, which leaves the device list empty.
      form.edtTaskName->setText(QString::fromStdString(c.name));
      ChosenPath folder("/srv/bk");
      form.btnSelect->click();
    }
    // The folder has been chosen by now in either branch, so the case without one has to take it
    // out again.
    if (!c.folder) form.edtBackupDir->clear();
    form.cbDispatchWay->setCurrentIndex(c.way);
    form.edtTime->setText(c.time);
    form.cbDateUnit->setCurrentIndex(c.unit);
    form.memoDesc->setPlainText(QString::fromStdString(c.description));
    clearRelay();
    ShownBoxes boxes;
    form.bbtnAdd->click();
    EXPECT_EQ(boxes.all(), ShownBoxes::of({c.message}));
    // mrNone means that the dialog stays open and the operator can correct the entry.
    EXPECT_EQ(form.ModalResult(), vcl::mrNone);
    EXPECT_TRUE(packetsOf(sent(), {3, 4, 6}).empty());
  }
  // The task put in by hand is still the only one, so no refused case left a row behind, whichever
  // requests it made.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME) FROM t_backup_task"), "taken");
  // 29 bytes pass, and 254 bytes and a line break, which is stored as CR LF.
  TAddProvisionBackupTaskForm form(nullptr, &context);
  fillAdd(form, std::string(29, 'n'), {device});
  // With the line break as CR LF this is 254 + 2 = 256 bytes and passes; the refused case above
  // comes to 255 + 2 = 257.
  form.memoDesc->setPlainText(QString::fromStdString(std::string(254, 'd') + "\n"));
  ShownBoxes boxes;
  form.bbtnAdd->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48125}));
  // The last three bytes are 'd' (64), CR (0D) and LF (0A), which shows that the single \n was
  // widened on the way into the table.
  EXPECT_EQ(scalar("SELECT HEX(RIGHT(DESCRIPTION, 3)) FROM t_backup_task WHERE NAME = '" + std::string(29, 'n') + "'"),
            "640D0A");
}

TEST_F(LibraryBackupForms, AFolderTooLongForADevicesFileIsRefusedAtAddAndModify) {
  // The stored folder + "|" + "00AABB-LONG-SERIAL-7.cfg" (24 bytes) may hold 255 bytes: a folder of 230.
  const int device = addKnownDevice("LONG-SERIAL-7");
  // "/" and 229 letters are 230 bytes; with "|" and the file name that makes 230 + 1 + 24 = 255.
  // One letter more gives 256 and is refused. Swapping '/' for '|' does not change the length.
  const std::string fits = "/" + std::string(229, 'f');
  const std::string over = "/" + std::string(230, 'f');
  // The refusal names the device whose file would not fit, as OUI and serial number, since the
  // limit depends on the length of the serial.
  const std::string refusal = LoadLangFormat(48204, "%s", "00AABB-LONG-SERIAL-7");
  struct Case {
    std::string folder;
    int type;
    std::string told;
  } cases[] = {
      {over, 0, refusal},
      {over, 1, refusal},  // ".log" is as long
      {fits, 0, LoadLangString(48125)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.size());
    TAddProvisionBackupTaskForm form(nullptr, &context);
    // The names count up over the cases, so the one that fits is "long-3", which the modify part
    // below opens again.
    form.edtTaskName->setText(QString::fromStdString("long-" + std::to_string(++n)));
    form.cbTaskType->setCurrentIndex(c.type);
    {
      ChosenPath folder(c.folder);
      form.btnSelect->click();
    }
    pickDevicesWhenShown({device});
    form.gbDeviceList->btnSelectDev->click();
    clearRelay();
    ShownBoxes boxes;
    form.bbtnAdd->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{c.told});
    // The refusal comes before the request that creates the task, so no {3, 4, 1} packet may be
    // seen; the folder that fits sends exactly one.
    EXPECT_EQ(packetsOf(sent(), {3, 4, 1}).size(), c.told == refusal ? 0u : 1u);
  }

  // The task that fits cannot be given the longer folder either.
  TModifyDeviceBackupTaskForm form(nullptr, &context, taskNamed("long-3"));
  // Typed straight into the field here, without the folder dialog, so the length has to be checked
  // when the task is saved.
  form.edtBackupDir->setText(QString::fromStdString(over));
  clearRelay();
  ShownBoxes boxes;
  form.bbtnModify->click();
  EXPECT_EQ(boxes.texts, std::vector<std::string>{refusal});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(scalar("SELECT LENGTH(BACKUPDIR) FROM t_backup_task WHERE NAME = 'long-3'"), "230");
}

TEST_F(LibraryBackupForms, AddTakesTheTaskBackWhenItsDevicesAreRefused) {
  const std::set<int> devices = addKnownDevices(3, "RF");
  // The task itself can be stored and two of its three devices are acceptable; the failure comes
  // only once the task exists, which is the moment this test is about.
  refuseBackupDevice(*devices.rbegin());
  TAddProvisionBackupTaskForm form(nullptr, &context);
  fillAdd(form, "refused", devices);
  ShownBoxes boxes;
  form.bbtnAdd->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48126}));
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  // Without taking the task back, a task with no devices would stay in the list and block its name
  // for the next attempt.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_backup_task"), "0");
}

TEST_F(LibraryBackupForms, ModifyShowsDaysAndRewritesAChangedDeviceListWhole) {
  const std::set<int> before = addKnownDevices(2, "OLD"), after = addKnownDevices(3, "NEW");
  // 2880 minutes are 2 * 1440, so the form is expected to show 2 with the unit set to days.
  db().exec("INSERT INTO t_backup_task (NAME, TYPE, DISPATCHWAY, DISPATCHTIME, CREATOR, BACKUPDIR, DESCRIPTION) "
            "VALUES ('weekly', 0, 1, 2880, 'ina.example', '|srv|bk', 'keep')");
  BackupDeviceTaskData task = taskNamed("weekly");
  // The rows must be there before the form is built, as it shows the task's devices as soon as it
  // is open.
  giveDevices(task.id, before);
  TModifyDeviceBackupTaskForm form(nullptr, &context, task);
  EXPECT_EQ(form.lblName->text().toStdString(), "weekly");
  EXPECT_EQ(form.edtTime->text().toStdString(), "2");
  EXPECT_EQ(form.cbDateUnit->currentIndex(), 1);
  EXPECT_EQ(form.edtBackupDir->text().toStdString(), "/srv/bk");
  EXPECT_EQ(form.gbDeviceList->devices.size(), 2u);
  form.gbDeviceList->btnRemoveAll->click();
  pickDevicesWhenShown(after);
  form.gbDeviceList->btnSelectDev->click();
  clearRelay();
  ShownBoxes boxes;
  form.bbtnModify->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48203}));
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  std::vector<Route> routes;
  for (const Bytes& p : sent()) routes.push_back(routeOf(p));
  // The whole traffic in its order: the task itself, then {3, 4, 9}, and the new devices last.
  // Comparing the full list also fails on any additional request.
  EXPECT_EQ(routes, (std::vector<Route>{{3, 4, 7}, {3, 4, 9}, {3, 4, 6}}));
  // The device packet of a modification carries op 1, where the add dialog sends 0.
  EXPECT_EQ(readDevicePacket(packetsOf(sent(), {3, 4, 6}).at(0)).op, 1);
  EXPECT_EQ(devicesOf(task.id), joined(after));
  EXPECT_EQ(scalar("SELECT CONCAT(DISPATCHTIME, ' ', BACKUPDIR) FROM t_backup_task"), "2880 |srv|bk");

  // Untouched devices: only the task itself goes.
  TModifyDeviceBackupTaskForm again(nullptr, &context, taskNamed("weekly"));
  // Unit 0 stores the number as typed, so 90 stays 90 and is not multiplied by 1440.
  again.cbDateUnit->setCurrentIndex(0);
  again.edtTime->setText("90");
  clearRelay();
  ShownBoxes more;
  again.bbtnModify->click();
  // Equal sizes mean that every packet sent has the route {3, 4, 7}; the stored 90 below shows
  // that one did go out.
  EXPECT_EQ(packetsOf(sent(), {3, 4, 7}).size(), sent().size());
  EXPECT_EQ(scalar("SELECT DISPATCHTIME FROM t_backup_task"), "90");
}

// Two Modify forms open on one backup task (here one operator's two windows; another operator's alike):
// the first saves its description, the other then saves its own and a new device list from what it
// opened. That save is refused naming who changed the task and when; the task keeps the first change,
// and the other's devices are not sent.
TEST_F(LibraryBackupForms, TheLaterOfTwoChangesOfOneBackupTaskIsRefusedNamingWhoAndWhen) {
  const std::set<int> devices = addKnownDevices(2, "TWO");
  db().exec("INSERT INTO t_backup_task (NAME, TYPE, DISPATCHWAY, DISPATCHTIME, CREATOR, BACKUPDIR, DESCRIPTION) "
            "VALUES ('two-desk', 0, 0, 0, 'ina.example', '|srv|bk', 'keep')");
  BackupDeviceTaskData task = taskNamed("two-desk");
  giveDevices(task.id, devices);
  // Opened before the other form saves, so both start from the same state of the task. Opening it
  // later would give it the new state and there would be nothing to refuse.
  TModifyDeviceBackupTaskForm stale(nullptr, &context, task);
  {
    TModifyDeviceBackupTaskForm first(nullptr, &context, task);
    first.memoDesc->setPlainText("first desk");
    ShownBoxes boxes;
    first.bbtnModify->click();
    ASSERT_EQ(boxes.all(), ShownBoxes::of({48203}));
  }
  // The time is read after the first save and before the second, so it is that of the first
  // change, which the refusal has to name.
  const qarv::plugin::ChangedMeanwhile who{kIna, std::stoi(scalar("SELECT MODIFYTIME FROM t_backup_task"))};
  stale.memoDesc->setPlainText("other desk");
  stale.gbDeviceList->btnRemoveAll->click();
  pickDevicesWhenShown({*devices.begin()});
  stale.gbDeviceList->btnSelectDev->click();
  clearRelay();
  ShownBoxes boxes;
  stale.bbtnModify->click();
  EXPECT_EQ(boxes.all(), "[" + qarv::plugin::ChangedMeanwhileText(who) + "]");
  EXPECT_TRUE(stale.changedMeanwhile);
  EXPECT_NE(stale.ModalResult(), vcl::mrOk);
  EXPECT_EQ(packetsOf(sent(), {3, 4, 7}).size(), sent().size()) << "no device request follows";
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_backup_task"), "first desk");
  // The stale form had cut its list down to one device; both are still stored, so the refusal
  // covers the device list as well as the description.
  EXPECT_EQ(devicesOf(task.id), joined(devices));
}

TEST_F(LibraryBackupForms, ModifyAsksBeforeAChangedListRunsABackupThatRanAgain) {
  const std::set<int> devices = addKnownDevices(3, "RAN");
  db().exec("INSERT INTO t_backup_task (NAME, CREATOR, BACKUPDIR) VALUES ('ran', 'ina.example', '|bk')");
  const BackupDeviceTaskData task = taskNamed("ran");
  giveDevices(task.id, devices);
  // Marks every device as already run, which is the state in which saving a changed list would run
  // the backup again.
  db().exec("UPDATE t_backup_devices SET FINISH_STATUS=3 WHERE BACKUP_TASK_ID=" + std::to_string(task.id));
  // The No round comes first because it must leave the task untouched; the Yes round then starts
  // from the same three devices and the same status.
  for (int answer : {vcl::IDNO, vcl::IDYES}) {
    SCOPED_TRACE(answer);
    TModifyDeviceBackupTaskForm form(nullptr, &context, taskNamed("ran"));
    form.memoDesc->setPlainText("asked first");
    form.gbDeviceList->lvDevice->selectRow(0);
    // One of three devices is taken out, so the question speaks of the 2 that remain.
    form.gbDeviceList->btnRemove->click();
    clearRelay();
    ShownBoxes boxes;
    boxes.answer = answer;
    form.bbtnModify->click();
    // Has to stop the test here, as the next line reads the first text and there would be none.
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0], LoadLangFormat(47058, "%d", 2));
    if (answer == vcl::IDNO) {
      EXPECT_EQ(boxes.texts.size(), 1u) << boxes.all();
      // No stops the whole save: the new description is not sent either, although it alone would
      // not run anything again.
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(devicesOf(task.id), joined(devices));
    } else {
      EXPECT_EQ(boxes.texts.back(), LoadLangString(48203)) << boxes.all();
      // The two remaining rows have gone from 3 to -1: they were written anew as not yet run.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=-1 AND BACKUP_TASK_ID=" +
                       std::to_string(task.id)),
                "2");
    }
  }
}

TEST_F(LibraryBackupForms, ModifyKeepsTheTasksReceiverUnlessTheFolderChanges) {
  const std::set<int> before = addKnownDevices(1, "RCV"), after = addKnownDevices(2, "RCW");
  db().exec("INSERT INTO t_backup_task (NAME, CREATOR, BACKUPDIR) VALUES ('received', 'ina.example', '|srv|bk')");
  const BackupDeviceTaskData task = taskNamed("received");
  const std::string id = std::to_string(task.id);
  giveDevices(task.id, before);
  // The files go to the operator whose computer holds the folder.
  db().exec("INSERT INTO t_backup_operator (OPERATOR, BACKUP_TASK_ID) VALUES ('owner.example', " + id + ")");
  // Kept as a text because the same query is put after each save, with a different receiver
  // expected.
  const std::string receivers = "SELECT GROUP_CONCAT(OPERATOR) FROM t_backup_operator WHERE BACKUP_TASK_ID = " + id;
  {
    TModifyDeviceBackupTaskForm form(nullptr, &context, task);
    form.gbDeviceList->btnRemoveAll->click();
    pickDevicesWhenShown(after);
    form.gbDeviceList->btnSelectDev->click();
    ShownBoxes boxes;
    form.bbtnModify->click();
    EXPECT_EQ(boxes.all(), ShownBoxes::of({48203}));
  }
  EXPECT_EQ(devicesOf(task.id), joined(after));
  EXPECT_EQ(scalar(receivers), "owner.example") << "new devices, same folder: same receiver";
  {
    TBackupProvisionForm list(nullptr, &context);
    ASSERT_EQ(list.lvTaskData(0, 1).toStdString(), "received");
    EXPECT_EQ(list.lvTaskData(0, 7).toStdString(), "owner.example") << "the list names whose client takes the files";
  }
  {
    // Read again after the first save. The object from the start of the test holds the older
    // state, and a save from an outdated state is refused as changed meanwhile.
    const BackupDeviceTaskData read = taskNamed("received");
    EXPECT_EQ(read.receivers, "owner.example");
    TModifyDeviceBackupTaskForm form(nullptr, &context, read);
    form.edtBackupDir->setText("/home/ina/backups");
    ShownBoxes boxes;
    form.bbtnModify->click();
    // The save says that the files come here from now on, no longer to the other operator's client.
    const std::string shown = ShowPathPieces(SplitPathPieces("/home/ina/backups"));
    EXPECT_EQ(boxes.all(), "[" + LoadLangFormat(48292, "%s%s", shown.c_str(), "owner.example") + "]");
  }
  EXPECT_EQ(scalar(receivers), kIna) << "a folder given anew is one on this operator's computer";
  {
    TBackupProvisionForm list(nullptr, &context);
    EXPECT_EQ(list.lvTaskData(0, 7).toStdString(), kIna);
    // Its own receiver gives the folder anew: the box says where the files go, without a former one.
    TModifyDeviceBackupTaskForm form(nullptr, &context, taskNamed("received"));
    form.edtBackupDir->setText("/home/ina/other");
    ShownBoxes boxes;
    form.bbtnModify->click();
    const std::string shown = ShowPathPieces(SplitPathPieces("/home/ina/other"));
    EXPECT_EQ(boxes.all(), "[" + LoadLangFormat(48291, "%s", shown.c_str()) + "]");
  }
}

TEST_F(LibraryBackupForms, ModifyWhoseDevicesAreRefusedKeepsTheTaskAndItsDevices) {
  const std::set<int> before = addKnownDevices(2, "KEEP"), after = addKnownDevices(2, "BAD");
  db().exec("INSERT INTO t_backup_task (NAME, CREATOR, BACKUPDIR) VALUES ('kept', 'ina.example', '|bk')");
  const BackupDeviceTaskData task = taskNamed("kept");
  giveDevices(task.id, before);
  // Only the second of the two new devices is refused. If the old rows were given up before the
  // new ones are known to be accepted, the task would end with a part of the list or with none.
  refuseBackupDevice(*after.rbegin());
  TModifyDeviceBackupTaskForm form(nullptr, &context, task);
  form.gbDeviceList->btnRemoveAll->click();
  pickDevicesWhenShown(after);
  form.gbDeviceList->btnSelectDev->click();
  ShownBoxes boxes;
  form.bbtnModify->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48202}));
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_backup_task WHERE NAME = 'kept'"), "1");
  EXPECT_EQ(devicesOf(task.id), joined(before));

  // A delay out of range is refused before anything is sent.
  form.cbDispatchWay->setCurrentIndex(1);
  form.cbDateUnit->setCurrentIndex(1);
  form.edtTime->setText("31");
  clearRelay();
  ShownBoxes delay;
  form.bbtnModify->click();
  EXPECT_EQ(delay.all(), ShownBoxes::of({49039}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(LibraryBackupForms, TheTaskListShowsLongNamesWholeAndOnHover) {
  // The long name has 29 bytes, the most that the add dialog accepts, so the column is tried with
  // the worst case.
  db().exec("INSERT INTO t_backup_task (NAME, CREATOR) VALUES ('short', 'ina.example'), ('Wireless WMM Wave 2 Warehouse', 'ina.example')");
  TBackupProvisionForm form(nullptr, &context);
  // A fixed size makes the column width the same in every run; the events processed after show()
  // let the layout take effect before the cells are measured.
  form.resize(760, 560);
  form.show();
  QApplication::processEvents();
  ASSERT_EQ(form.recordCount, 2);
  // The order of the list is not taken for granted: whichever row is not "short" holds the long
  // name.
  const int row = form.lvTaskData(0, 1).toStdString() == "short" ? 1 : 0;
  expectShownWhole(form.lvTask, row, 1);
}

TEST_F(LibraryBackupForms, DeletingThePageInViewStepsBackAPage) {
  // Six tasks at five to a page give a second page with a single row, so deleting that row empties
  // the page in view.
  for (int i = 0; i < 6; ++i)
    db().exec("INSERT INTO t_backup_task (NAME, CREATOR) VALUES ('Page-" + std::to_string(i) + "', 'ina.example')");
  TBackupProvisionForm form(nullptr, &context);
  form.cbPageItem->setCurrentIndex(0);
  // Called by hand, so the list is read again whether or not setting the index raised a signal; Qt
  // raises none when the index stays the same.
  form.cbPageItemChange();
  form.btnEnd->click();
  ASSERT_EQ(form.currentPage, 2);
  ASSERT_EQ(form.rowsOnPage, 1);
  form.lvTask->selectRow(0);
  ShownBoxes boxes;
  form.btnDelete->click();
  EXPECT_EQ(boxes.all(), ShownBoxes::of({48037}));
  // Page 2 no longer exists with five tasks left. Staying on it would show an empty list although
  // there are rows.
  EXPECT_EQ(form.currentPage, 1);
  EXPECT_EQ(form.rowsOnPage, 5);
  EXPECT_FALSE(form.btnNext->isEnabled());
  EXPECT_EQ(form.lblTotal->text().toStdString(), LoadLangFormat(48011, "%d%d%d%d%d", 5, 1, 5, 1, 1));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_backup_task"), "5");
}

TEST_F(LibraryBackupForms, ModifyOpensAFullySucceededTaskAsAViewWithoutTheFileServerCheck) {
  // The tasks and the device rows that hold them in one transaction: the hub's poll sees both or neither.
  std::map<int, std::vector<std::pair<int, int>>> rows;  // result: device id, FINISH_STATUS
  // Result 2 stands for the task that fully succeeded and 1 for the one that did so in part. The
  // devices are created ahead of the transaction, which then holds only the tasks and their rows.
  for (int result : {2, 1})
    for (int finish : deviceRowsHolding(4, result))
      rows[result].emplace_back(
          addKnownDevice("BK-" + std::to_string(result) + "-" + std::to_string(rows[result].size() + 1)), finish);
  db().inTransaction([&] {
    for (const auto& [name, result] : {std::pair{"all done", 2}, std::pair{"partly", 1}}) {
      db().exec(std::string("INSERT INTO t_backup_task (NAME, CREATOR, STATUS, RESULT) VALUES ('") + name +
                "', 'ina.example', 4, " + std::to_string(result) + ")");
      // The id is needed for the device rows, so it is read back within the same transaction.
      const std::string id = scalar(std::string("SELECT ID FROM t_backup_task WHERE NAME='") + name + "'");
      for (const auto& [device, finish] : rows[result])
        db().exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + id + ", " +
                  std::to_string(device) + ", " + std::to_string(finish) + ")");
    }
  });
  TBackupProvisionForm list(nullptr, &context);
  struct Case {
    const char* name;
    bool view;
  } cases[] = {{"all done", true}, {"partly", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int row = -1;
    // Looks the row up by name, so the test does not depend on how the list is sorted.
    for (int r = 0; r < list.rowsOnPage; ++r)
      if (list.lvTaskData(r, 1).toStdString() == c.name) row = r;
    ASSERT_GE(row, 0);
    list.lvTask->clearSelection();
    list.lvTask->selectRow(row);
    // Both start as true, the opposite of what the view must show, so the first case also fails if
    // the dialog never opened.
    bool okShown = true, dirEditable = true;
    // Arranged before the click, since the dialog runs inside it. The values are copied out while
    // the form lives, and Cancel ends it without a save.
    whenShown<TModifyDeviceBackupTaskForm>([&](TModifyDeviceBackupTaskForm& form) {
      okShown = !form.bbtnModify->isHidden();
      dirEditable = !form.edtBackupDir->isReadOnly();
      form.bbtnCancel->click();
    });
    clearRelay();
    ShownBoxes boxes;
    list.btnModify->click();
    EXPECT_EQ(okShown, !c.view);
    EXPECT_EQ(dirEditable, !c.view);
    EXPECT_EQ(packetsOf(sent(), {1, 7, 1}).size(), c.view ? 0u : 1u) << "the system parameters are asked for";
    // The global pointer must be empty once the dialog is gone, or later code would reach a form
    // that no longer exists.
    EXPECT_EQ(ModifyDeviceBackupTaskForm, nullptr);
  }
}

// ---- Software library ----

TEST_F(LibraryBackupForms, FindMovesTheMatchesToTheTopInTheirOrder) {
  for (const char* name : {"xab", "cd", "ab1", "ef"}) addImageRow(name, "");
  TDevSoftwareLibraryForm form(nullptr, &context);
  // Reads the names from the table as shown, taking the number of rows from the client's cache, so
  // a lost row or a wrong order shows up in the comparison.
  const auto rows = [&form] {
    std::vector<std::string> names;
    for (int r = 0; r < static_cast<int>(GSoftwareDeque::getInstance()->softwareDeque.size()); ++r)
      names.push_back(form.lvSoftwareData(r, 0).toStdString());
    return names;
  };
  // The cases build on one another, as the form stays open. "ab" matches xab and ab1, which move
  // up in that order while cd and ef follow in theirs. The empty search after it only shows a
  // message and must leave this order alone, not restore the first one.
  struct Case {
    const char* text;
    std::vector<std::string> rows;
    std::string boxes;
  } cases[] = {
      {"zz", {"xab", "cd", "ab1", "ef"}, ShownBoxes::of({50018})},
      {"ab", {"xab", "ab1", "cd", "ef"}, ""},
      {"", {"xab", "ab1", "cd", "ef"}, ShownBoxes::of({30105})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShownBoxes boxes;
    form.edtSoftwareName->setText(c.text);
    form.btnQuery->click();
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(boxes.all(), c.boxes);
  }
}

TEST_F(LibraryBackupForms, RemoveAndModifyActOnTheRecordOfTheRowShown) {
  // Rows are created in the order xab, cd, ab1, ef, which is the record order that the list
  // returns to at the end.
  for (const char* name : {"xab", "cd", "ab1", "ef"}) addImageRow(name, "GW-1000");
  TDevSoftwareLibraryForm form(nullptr, &context);
  // Points the module's global at this form on the stack, so it has to be cleared before the test
  // returns.
  DevSoftwareLibraryForm = &form;
  form.edtSoftwareName->setText("ab");
  form.btnQuery->click();
  // After the search, row 1 shows ab1 while the second record is still cd. Using the row number as
  // an index into the records would change or delete cd.
  ASSERT_EQ(form.lvSoftwareData(1, 0).toStdString(), "ab1");

  // Modify the moved row: version, types and description change; name, id and size stay.
  form.lvSoftware->selectRow(1);
  whenShown<TAddSoftwareForm>([](TAddSoftwareForm& dialog) {
    // An existing entry keeps its file: the button for choosing one is hidden, and only the data
    // about the image can be edited.
    EXPECT_TRUE(dialog.btnSelect->isHidden());
    EXPECT_EQ(dialog.edtSoftwareType->text().toStdString(), ".bin");
    dialog.edtVersion->setText("2.0");
    dialog.memDesc->setPlainText("second build");
    dialog.btnOK->click();
  });
  ShownBoxes boxes;
  form.btnModify->click();
  EXPECT_EQ(boxes.all(), "");
  // Type 2 and size 4096 are those of the inserted row, so the save carried over what the dialog
  // does not let the operator change.
  EXPECT_EQ(scalar("SELECT CONCAT(VERSION, ' ', TYPE, ' ', SIZE, ' ', DESCRIPTION) FROM t_device_software WHERE "
                   "NAME = 'ab1'"),
            "2.0 2 4096 second build");
  EXPECT_EQ(form.lvSoftwareData(1, 2).toStdString(), "2.0");

  // Remove the moved row: that record goes, and the list is back in record order.
  form.lvSoftware->selectRow(1);
  form.btnRemove->click();
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME ORDER BY ID) FROM t_device_software"), "xab,cd,ef");
  std::vector<std::string> rows;
  for (int r = 0; r < 3; ++r) rows.push_back(form.lvSoftwareData(r, 0).toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"xab", "cd", "ef"}));
  DevSoftwareLibraryForm = nullptr;
}

TEST_F(LibraryBackupForms, AddUploadsTheImageAndANameInUseOrAGrownFileLeavesNothing) {
  // Two types under one OUI, so that picking both shows how several types are stored together.
  db().exec("INSERT INTO t_device_type (NAME, OUI) VALUES ('GW-1000', '00AABB'), ('GW-2000', '00AABB')");
  const std::string image = pattern(8101);
  const std::string path = writeTempFile(dir, "router.BIN", image);
  // utimensat takes the access time and then the modification time. Setting both to a known second
  // lets the stored MODIFYTIME be compared exactly.
  const timespec written[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), written, 0), 0);
  TDevSoftwareLibraryForm library(nullptr, &context);
  DevSoftwareLibraryForm = &library;
  // Runs one pass through the add dialog and returns its result and the boxes shown. `beforeOk` is
  // called once the file is chosen and before OK, the gap in which a file can still change.
  const auto addThrough = [&](const std::string& file, const std::function<void()>& beforeOk) {
    TAddSoftwareForm add(nullptr, &context);
    AddSoftwareForm = &add;
    {
      ChosenPath chosen(file);
      add.btnSelect->click();
    }
    whenShown<TSelectDeviceTypeForm>([](TSelectDeviceTypeForm& picker) {
      for (int row : {0, 1}) {
        picker.lvDeviceType->selectRow(row);
        // Selecting a row from code is no mouse press, so the handler that takes the row over is
        // called by hand, once for each row.
        picker.lvDeviceTypeMouseDown();
      }
      picker.btnOk->click();
    });
    add.btnSelDevType->click();
    add.edtVersion->setText("1");
    beforeOk();
    // Cleared on every pass, so sent() after a call holds the packets of that pass only.
    clearRelay();
    ShownBoxes boxes;
    add.btnOK->click();
    AddSoftwareForm = nullptr;
    return std::make_pair(add.ModalResult(), boxes.all());
  };

  auto [result, boxes] = addThrough(path, [] {});
  EXPECT_EQ(result, vcl::mrOk);
  // Said once both the record and its image are stored; the failures below say nothing of the kind.
  EXPECT_EQ(boxes, "[" + LoadLangFormat(63203, "%s", "router.BIN") + "]");
  // The 8101 bytes of the image go out in three content packets; the refused second attempt below
  // must send none of them.
  EXPECT_EQ(packetsOf(sent(), {3, 5, 2}).size(), 3u);
  // Each type is followed by a semicolon, the last one too.
  EXPECT_EQ(scalar("SELECT CONCAT(TYPE, ' ', SIZE, ' ', SUITABLE_DEVICE_TYPE) FROM t_device_software"),
            "2 8101 GW-1000;GW-2000;");
  EXPECT_EQ(scalar("SELECT MODIFYTIME FROM t_device_software"), "1700000000")
      << "the file's modification time in seconds since 1970";
  EXPECT_EQ(hub->file("softwarelibrary/router.BIN"), image);
  // A reference to the live cache and not a copy, so the size check at the end of the test sees
  // what the later attempts did to it.
  const auto& cache = GSoftwareDeque::getInstance()->softwareDeque;
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.back()->name, "router.BIN");

  // The same name again: refused before any byte is sent.
  std::tie(result, boxes) = addThrough(path, [] {});
  EXPECT_EQ(boxes, ShownBoxes::of({51015}));
  EXPECT_TRUE(packetsOf(sent(), {3, 5, 2}).empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_software"), "1");

  // A file that grew after it was chosen is not stored, nor is its record kept.
  const std::string grown = writeTempFile(dir, "grown.bin", pattern(5000));
  // Four bytes are appended after the dialog has taken in the file, so the 5000 bytes noted at the
  // choice no longer match the file when OK is pressed.
  std::tie(result, boxes) = addThrough(grown, [&] { std::ofstream(grown, std::ios::app) << "more"; });
  EXPECT_EQ(boxes, ShownBoxes::of({51015}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_software WHERE NAME = 'grown.bin'"), "0");
  // The client's cache must lose the record as well, or the library would go on listing an image
  // that the hub does not have.
  EXPECT_EQ(cache.size(), 1u);
  DevSoftwareLibraryForm = nullptr;
}

TEST_F(LibraryBackupForms, TransferWindowFollowsTheFragmentsAndClosesOnlyWhenDone) {
  SoftwareData s;
  s.name = "Fw-Three.bin";
  s.type = 2;
  s.version = "1";
  s.suitableDeviceType = "GW-1000";
  s.size = 8101;
  // The record goes to the hub first and directly; the window below only transfers the content
  // that belongs to it.
  ASSERT_EQ(addSoftwareRequest(kHubHost, hub->hubPort(), kIna, s), 1);
  const std::string path = writeTempFile(dir, "three.bin", pattern(8101));
  {
    TUpdownSoftwareProgressForm form(nullptr, 0, {kHubHost, hub->port(), kIna, path, s});
    std::vector<int> positions;
    // Connected before ShowModal(), which returns only when the window closes. QProgressBar
    // reports a value only when it differs from the last, so repeated positions would not appear
    // here.
    QObject::connect(form.progressBar, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    form.ShowModal();
    EXPECT_EQ(form.result, 1);
    EXPECT_EQ(positions, (std::vector<int>{33, 100}));
    EXPECT_EQ(form.lblProgress->text().toStdString(), "100%");
  }

  // A hub that takes the fragments and never answers: the window stays until the transfer ends.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname() below reads which it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Written by the accepting thread and read by the timer's handler, hence atomic; -1 means that
  // no connection was taken yet.
  std::atomic<int> accepted{-1};
  // accept() blocks, and the main thread has to run the window's event loop meanwhile.
  std::thread taker([&] { accepted = accept(listener, nullptr, nullptr); });
  TUpdownSoftwareProgressForm form(nullptr, 0, {kHubHost, ntohs(a.sin_port), kIna, path, s});
  bool stayed = false;
  // Set before ShowModal() and fired from its event loop 200 ms later, while the transfer still
  // waits for an answer. It tries both ways of closing the window and notes whether it withstood
  // them.
  QTimer::singleShot(200, [&] {
    form.close();
    static_cast<QDialog&>(form).reject();  // Escape
    stayed = form.isVisible() && !form.Finished();
    // After the join `accepted` holds the connection for certain. Shutting it down is what lets
    // the transfer end; without that ShowModal() would go on waiting for an answer that never
    // comes.
    taker.join();
    ::shutdown(accepted, SHUT_RDWR);  // the "hub" goes away: the transfer fails and ends
  });
  form.ShowModal();
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(form.Finished());
  // Having finished is not the same as having succeeded: the window may close now, but its result
  // must not be the 1 of a complete transfer.
  EXPECT_NE(form.result, 1);
  close(accepted);
  close(listener);
}

TEST_F(LibraryBackupForms, ExportReplacesAnExistingFileOnlyWithTheWholeImage) {
  SoftwareData s;
  s.name = "Fw-Keep.bin";
  s.type = 2;
  s.version = "1";
  s.suitableDeviceType = "GW-1000";
  const std::string image = pattern(9000);
  s.size = static_cast<int>(image.size());
  // The record and then its content are stored through the requests themselves, past the dialogs,
  // so the export starts from an image that the hub took in whole.
  ASSERT_EQ(addSoftwareRequest(kHubHost, hub->hubPort(), kIna, s), 1);
  ASSERT_EQ(addSoftwareContentRequest(kHubHost, hub->hubPort(), kIna, writeTempFile(dir, "keep.bin", image), s,
                                      nullptr),
            1);
  const std::string stored = hub->tree().path("softwarelibrary/Fw-Keep.bin");
  // The upper-case ending is deliberate test data: the name must come back exactly as it was
  // chosen.
  const std::string target = dir + "/Chosen.BIN";
  TDevSoftwareLibraryForm form(nullptr, &context);
  const int widths[] = {150, 100, 100, 130};  // the last column takes the rest of the list
  for (int c = 0; c < 4; ++c) EXPECT_EQ(form.lvSoftware->columnWidth(c), widths[c]) << c;
  form.lvSoftware->selectRow(0);
  // The target exists in both cases, so the question about replacing it is expected each time,
  // followed by message 8 only when the download fails.
  const std::string replace = "[" + LoadLangFormat(40206, "%s", target.c_str()) + "]";
  // In the first case the stored file is cut to 5000 of the 9000 bytes in its record, so the
  // download cannot be complete and the old target must survive. The second case writes the image
  // back before exporting, so the order of the cases does not matter to it.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string content;
    std::string boxes;
  } cases[] = {
      {"download cut", [&] { fs::resize_file(stored, 5000); }, "older image", replace + ShownBoxes::of({8})},
      {"whole image", [&] { std::ofstream(stored, std::ios::binary | std::ios::trunc) << image; }, image, replace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old content is written again for each case, so a file left by the case before cannot be
    // taken for this one's result.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "older image";
    c.arrange();
    ChosenPath chosen(target);
    ShownBoxes boxes;
    form.btnExport->click();
    EXPECT_EQ(form.exportFileName, target) << "the path as chosen";
    EXPECT_EQ(readFile(target), c.content);
    EXPECT_EQ(boxes.all(), c.boxes);
  }
}

}  // namespace
}  // namespace provision_test
