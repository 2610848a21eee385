// The admin plug-in's settings forms offscreen, driven through their controls against the real hub
// and administration module, with operation-log rows from the modules' own writer.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/support/testenv.h"

#include "platform/toolbelt/passwordstore.h"

#include "plugins/host/hub_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QTimer>
#include <ctime>

#include "plugins/host/langtext.h"
#include "plugins/host/password_encoding.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/Addcpeauthenticateduserfrm.h"
#include "plugins/admin/Cpeauthenticateduserfrm.h"
#include "plugins/admin/Mailserverconfigfrm.h"
#include "plugins/admin/Modifycpeauthuserfrm.h"
#include "plugins/admin/Modifypasswordfrm.h"
#include "plugins/admin/Onlineoperatorfrm.h"
#include "plugins/admin/Operationlogfrm.h"
#include "plugins/admin/Queryoperlogfrm.h"
#include "plugins/admin/Sysparameterfrm.h"
#include "plugins/admin/cpe_user_requests.h"
#include "plugins/admin/operlog_texts.h"
#include "plugins/admin/tests/settings_fixture.h"
#include "plugins/common/changed_meanwhile.h"
#include "server/modules/common/oplog/oplog.h"

using namespace qarv::admin;

extern "C" {
// The plug-in's entry points, called with no first argument, the address of the application and
// the client context. They return after the form has ended: 1 when it did its work, such as a save
// or an OK, and 0 when it was merely closed.
int CreateCPEAuthenticatedUserForm(void*, void*, void*);
int CreateSysParameterForm(void*, void*, void*);
int CreateMailServerConfigForm(void*, void*, void*);
int CreateSMSCenterConfigForm(void*, void*, void*);
int CreateOperationLogForm(void*, void*, void*);
int CreateOnlineOperatorForm(void*, void*, void*);
int CreateModifyPasswordForm(void*, void*, void*);
}

namespace {

// Log times are shown and picked in the local time of the client's machine, here UTC+8.
const bool kShanghai = [] {
  // The lambda runs during static initialization, so the zone is in force before a test builds a
  // form or converts a time. tzset makes the C library read TZ anew.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  return true;
}();

using admin_test::Boxes;
using admin_test::Text;

// Runs `steps` one by one on the form that `find` gives, each while it is shown and no request is
// on its way; true when all ran.
class Steps {
 public:
  // Construct this before the call that opens the form: an export does not return until its form
  // has ended, so the steps can run only from this timer, inside the form's own event loop. `find`
  // is asked at every tick because the form does not exist yet when the object is built.
  Steps(std::function<QWidget*()> find, std::vector<std::function<void()>> steps)
      : find_(std::move(find)), steps_(std::move(steps)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* form = find_();
      // An override cursor stands for a request on its way, so a step waits until the previous
      // one's has been answered. running_ holds back the next step while the current one is still
      // inside a dialog it opened: in the CPE user list the first step clicks Add and stays there
      // until the add dialog closes.
      if (!form || !form->isVisible() || QApplication::overrideCursor() || next_ >= steps_.size() || running_) return;
      running_ = true;
      // next_ moves on before the call, so a step that an ASSERT leaves early is not run a second
      // time. It also means that done() is true from the start of the last step, not from its end.
      steps_[next_++]();
      running_ = false;
    });
    timer_.start();
  }
  bool done() const { return next_ == steps_.size(); }

 private:
  std::function<QWidget*()> find_;
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
  bool running_ = false;
  QTimer timer_;
};

// A loopback port nobody listens on.
int closedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // sin_port is still 0 from the initialization, so the system picks a free port and getsockname
  // tells which. The socket is closed without ever listening, and a connection to the port is then
  // refused.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// The recorder is a member, so its hook is in place before SetUp runs and until after TearDown,
// and a box raised anywhere in a test is answered and recorded. The context already holds admin's
// session and rights when the test body starts; a test that wants fewer rights replaces them
// before it builds its form.
class SettingsForms : public admin_test::SettingsHub {
 protected:
  void SetUp() override {
    SettingsHub::SetUp();
    useAdminSession(ctx);
  }
  StandaloneContext ctx;
  Boxes boxes;
};

TEST_F(SettingsForms, CpeUserListAddsRefusesATakenNameAndRemoves) {
  // This user serves twice: it is the name that the add dialog must refuse as taken, and its
  // presence keeps the question asked before the very first user out of the list of boxes.
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", "lab"};
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", lab), 1);
  auto add = [](const char* name, const char* password) {
    return [=] {
      AddCPEAuthenticatedUserForm->edtUserName->setText(name);
      AddCPEAuthenticatedUserForm->edtPassword->setText(password);
      // The spaces around the description are dropped before it is stored, as the check for "south
      // branch" shows.
      AddCPEAuthenticatedUserForm->memoDesc->setPlainText("  south branch ");
      AddCPEAuthenticatedUserForm->bbtnAdd->click();
    };
  };
  // Three tries in one dialog: a taken name and a name with a leading space are refused and leave
  // it open, and the third is saved and closes it. The boxes are 37110, 37029 and 37109 in that
  // order.
  Steps adding([] { return AddCPEAuthenticatedUserForm; },
               {add("cpe-lab", "other-pw-1"), add(" bad name", "pw-12345"), add("cpe-south", "south pw ~1")});
  std::vector<QString> seen;
  int exportResult = -1;
  Steps list([] { return CPEAuthenticatedUserForm; },
             {[&] {
                EXPECT_EQ(CPEAuthenticatedUserForm->users.size(), 1u);
                CPEAuthenticatedUserForm->btnAdd->click();  // runs the add dialog's steps
                // Copied here because the next step clears the recorder.
                seen = boxes.texts();
                const auto& users = CPEAuthenticatedUserForm->users;
                ASSERT_EQ(users.size(), 2u);
                EXPECT_EQ(users[1].userName, "cpe-south");
                EXPECT_EQ(users[1].password, "south pw ~1");
                EXPECT_EQ(users[1].description, "south branch");
                EXPECT_EQ(CPEAuthenticatedUserForm->lvModel->itemCount(), 2);
                EXPECT_EQ(CPEAuthenticatedUserForm->lvModel->cellText(1, 1), "cpe-south");
                EXPECT_EQ(CPEAuthenticatedUserForm->lblTotal->text().toStdString(), LoadLangFormat(37014, "%d", 2));
              },
              [&] {
                boxes.clear();
                CPEAuthenticatedUserForm->btnDelete->click();  // nothing selected
                CPEAuthenticatedUserForm->lvDeviceAuthUser->selectRow(0);
                // Queued only now: the delete without a selection raises a box too, and that box
                // would have used up the Yes.
                boxes.answer({vcl::IDYES});
                CPEAuthenticatedUserForm->btnDelete->click();
                // Two users: the removed one's devices (none here) would be refused.
                EXPECT_EQ(boxes.texts(),
                          (std::vector<QString>{Text(5), QString::fromStdString(LoadLangFormat(37031, "%d", 0))}));
                ASSERT_EQ(CPEAuthenticatedUserForm->users.size(), 1u);
                EXPECT_EQ(CPEAuthenticatedUserForm->users[0].userName, "cpe-south");
                CPEAuthenticatedUserForm->close();
              }});
  exportResult = CreateCPEAuthenticatedUserForm(nullptr, &vcltest::app(), &ctx);
  EXPECT_TRUE(list.done());
  EXPECT_EQ(exportResult, 0);  // the list has no OK
  EXPECT_EQ(seen, (std::vector<QString>{Text(37110), Text(37029), Text(37109)}));
  // The column holds the password in a coded form, so it is decoded before it is compared.
  EXPECT_EQ(toolbelt::passwordFromStored(hub.db().scalar("SELECT PASSWORD FROM t_device_auth_user WHERE USERNAME = 'cpe-south'")),
            "south pw ~1");
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user"), 1);
}

// The first user makes every CPE prove a pair: the add dialog says so before it saves, with the
// devices that have proved none; a removal says how many devices use the user and what becomes of them.
TEST_F(SettingsForms, CpeUserChangesSayWhatTheyMeanForTheDevices) {
  ASSERT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user"), 0);
  // Three devices with no user assigned to them, so the question before the first user must give
  // the count 3.
  for (int i = 1; i <= 3; ++i)
    hub.db().exec("INSERT INTO t_device (OUI, SERIALNUMBER) VALUES ('00AABB', 'CPEUSER-" + std::to_string(i) + "')");
  auto ask = [](unsigned id, int count) { return QString::fromStdString(LoadLangFormat(id, "%d", count)); };
  // Builds a new dialog for each try and returns only the boxes of that try. An answer left over
  // from an earlier try is replaced, so one try cannot answer for another.
  auto add = [&](const char* name, std::deque<int> answers) {
    TAddCPEAuthenticatedUserForm form(nullptr, &ctx);
    form.edtUserName->setText(name);
    form.edtPassword->setText("field-pw-1");
    boxes.clear();
    boxes.answer(std::move(answers));
    form.bbtnAdd->click();
    return boxes.texts();
  };
  // The count out of reach (no hub at the port): asked all the same, and the add said to have failed.
  {
    const int port = ctx.hubPort;
    // Set before the dialogs are built, and put back below, because the rest of the test needs the
    // real hub.
    ctx.hubPort = closedLoopbackPort();
    // Without a count the question is 37115 in place of 37114. No ends it there with a single box;
    // Yes goes on to the save, which cannot reach the hub either and adds 37108.
    EXPECT_EQ(add("fieldcpe", {vcl::IDNO}), std::vector<QString>{Text(37115)});
    EXPECT_EQ(add("fieldcpe", {vcl::IDYES}), (std::vector<QString>{Text(37115), Text(37108)}));
    ctx.hubPort = port;
  }
  // Refused at the question: nothing is saved.
  EXPECT_EQ(add("fieldcpe", {vcl::IDNO}), std::vector<QString>{ask(37114, 3)});
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user"), 0);
  EXPECT_EQ(add("fieldcpe", {vcl::IDYES}), (std::vector<QString>{ask(37114, 3), Text(37109)}));
  const std::string first = hub.db().scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'fieldcpe'");
  // Devices 1 and 2 now use fieldcpe and device 3 uses no one, which gives the 2 in the questions
  // about removing it.
  hub.db().exec("UPDATE t_device SET AUTHUSERID = " + first + " WHERE SERIALNUMBER <> 'CPEUSER-3'");
  // A second user changes nothing for the devices: no question.
  EXPECT_EQ(add("labcpe", {}), std::vector<QString>{Text(37109)});

  TCPEAuthenticatedUserForm list(nullptr, &ctx);
  ASSERT_EQ(list.users.size(), 2u);
  // The rows follow the order of adding: 0 is fieldcpe and 1 is labcpe. After labcpe has gone, row
  // 0 is both fieldcpe and the last user.
  auto remove = [&](int row, std::deque<int> answers) {
    list.lvDeviceAuthUser->selectRow(row);
    boxes.clear();
    boxes.answer(std::move(answers));
    list.btnDelete->click();
    return boxes.texts();
  };
  EXPECT_EQ(remove(0, {vcl::IDNO}), std::vector<QString>{ask(37031, 2)}) << "two devices use fieldcpe";
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user"), 2);
  EXPECT_EQ(remove(1, {vcl::IDYES}), std::vector<QString>{ask(37031, 0)});
  ASSERT_EQ(list.users.size(), 1u);
  // The refused removal above left both devices on fieldcpe, so the count is still 2. The text is
  // 37032 and no longer 37031, because no user remains after this one.
  EXPECT_EQ(remove(0, {vcl::IDYES}), std::vector<QString>{ask(37032, 2)}) << "the last user";
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user"), 0);
}

// The description is held as 256 bytes of UTF-8 by the module and the list's reader: 85 Chinese
// characters (255 bytes) are taken, 86 are refused by the form rather than failed by the module.
TEST_F(SettingsForms, CpeUserDescriptionsAreCountedInTheBytesTheModuleHolds) {
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", "lab"};
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", lab), 1);  // no first-user question
  // One character of three UTF-8 bytes: 85 of them make 255 bytes and 86 make 258, so a limit
  // counted in characters would let both through.
  const QString wide = QString::fromUtf8("\u5206");
  struct Case {
    const char* name;
    int chars;
    std::vector<QString> said;
  } cases[] = {{"desc-85", 85, {Text(37109)}}, {"desc-86", 86, {Text(37113)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    TAddCPEAuthenticatedUserForm form(nullptr, &ctx);
    form.edtUserName->setText(c.name);
    form.edtPassword->setText("field-pw-1");
    form.memoDesc->setPlainText(wide.repeated(c.chars));
    boxes.clear();
    form.bbtnAdd->click();
    EXPECT_EQ(boxes.texts(), c.said);
  }
  // Only desc-85 was stored; the refused one left no row.
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user WHERE USERNAME LIKE 'desc-%'"), 1);
}

TEST_F(SettingsForms, CpeUserModifyChecksAChangedNameBeforeTheOtherRules) {
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", "lab"};
  DeviceAuthUserData north{0, "cpe-north", "north-pw-1", "north"};
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", lab), 1);
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", north), 1);
  TCPEAuthenticatedUserForm form(nullptr, &ctx);
  // The form is built here without its export, so the test sets the global pointer itself and
  // clears it again before the form is destroyed.
  CPEAuthenticatedUserForm = &form;
  ASSERT_EQ(form.users.size(), 2u);
  std::vector<QString> seen;
  Steps modify([] { return ModifyCPEAuthUserForm; },
               {[&] {
                  EXPECT_EQ(ModifyCPEAuthUserForm->edtPassword->text(), "north-pw-1");
                  ModifyCPEAuthUserForm->edtUserName->setText("cpe-lab");
                  ModifyCPEAuthUserForm->edtPassword->clear();  // the taken name is said first
                  ModifyCPEAuthUserForm->bbtnModify->click();
                },
                [&] {
                  // The dialog is still open after the refusal, with its password field empty, so
                  // both fields are filled again. The spaces around the name are dropped on
                  // saving.
                  ModifyCPEAuthUserForm->edtUserName->setText(" cpe-east ");
                  ModifyCPEAuthUserForm->edtPassword->setText("east-pw-1");
                  ModifyCPEAuthUserForm->bbtnModify->click();
                }});
  // Row 1 is cpe-north, the second user added. The double-click handler returns once the dialog
  // has closed, so both steps have run by the check that follows.
  form.lvDeviceAuthUser->selectRow(1);
  form.lvDeviceAuthUserDblClick();
  CPEAuthenticatedUserForm = nullptr;
  ASSERT_TRUE(modify.done());
  EXPECT_EQ(boxes.texts(), (std::vector<QString>{Text(37214), Text(37209)}));
  EXPECT_EQ(form.users[1].userName, "cpe-east");
  // The same id under the new name: a rename changes the row and does not put another in its
  // place.
  EXPECT_EQ(form.users[1].id, north.id);
  EXPECT_EQ(form.lvModel->cellText(1, 1), "cpe-east");
  EXPECT_EQ(toolbelt::passwordFromStored(hub.db().scalar("SELECT PASSWORD FROM t_device_auth_user WHERE USERNAME = 'cpe-east'")),
            "east-pw-1");
}

TEST_F(SettingsForms, CpeUserPasswordsHoldTheLengthOfTheOtherPasswords) {
  // With a user already there the first-user question is not asked, so the first box of each add
  // is the password's refusal or the success.
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", "lab"};
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", lab), 1);
  TCPEAuthenticatedUserForm list(nullptr, &ctx);
  CPEAuthenticatedUserForm = &list;
  // Two and five characters are refused, six and sixteen are taken. The add and modify dialogs
  // must agree on this, so each password goes through both.
  struct Case {
    const char* password;
    unsigned box;  // the dialog's first message
  } cases[] = {{"ab", 63300}, {"abcde", 63300}, {"abcdef", 37109}, {"sixteen-chars-16", 37109}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // A new name for each round keeps the taken-name refusal out of the way.
    const QString name = QString("cpe-%1").arg(++n);
    boxes.clear();
    TAddCPEAuthenticatedUserForm add(nullptr, &ctx);
    add.edtUserName->setText(name);
    add.edtPassword->setText(c.password);
    add.bbtnAddClick();
    ASSERT_FALSE(boxes.texts().empty());
    EXPECT_EQ(boxes.texts()[0], Text(c.box));
    EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_auth_user WHERE USERNAME = '" + name.toStdString() + "'"),
              c.box == 37109 ? 1 : 0);

    boxes.clear();
    // Every round changes the same user, cpe-lab. The accepted passwords overwrite each other and
    // the last one, sixteen characters long, is what the database must hold at the end.
    TModifyCPEAuthUserForm modify(nullptr, 0, list.users[0], &ctx);
    modify.edtPassword->setText(c.password);
    modify.bbtnModifyClick();
    ASSERT_FALSE(boxes.texts().empty());
    // The two dialogs share the refusal text but not the success: 37109 after an add is 37209
    // after a change.
    EXPECT_EQ(boxes.texts()[0], Text(c.box == 37109 ? 37209 : c.box));
    if (c.box != 37109) EXPECT_EQ(modify.focusWidget(), modify.edtPassword);
  }
  CPEAuthenticatedUserForm = nullptr;
  EXPECT_EQ(toolbelt::passwordFromStored(hub.db().scalar("SELECT PASSWORD FROM t_device_auth_user WHERE USERNAME = 'cpe-lab'")),
            "sixteen-chars-16");
}

// The query's date and time boxes show their whole text, with room for the edit line's margins
// and cursor, beside their arrows, in the form's design size.
TEST_F(SettingsForms, TheQuerysDateAndTimeBoxesShowTheirWholeText) {
  TQueryOperLogFrom q(nullptr);
  q.show();
  // The widgets get their final widths once the events of showing the form have been handled;
  // measured earlier, the widths would mean nothing.
  QApplication::processEvents();
  q.dtpEndDate->setDate(QDate(2026, 12, 28));
  q.dtpEndTime->setTime(QTime(20, 48, 58));
  for (QDateTimeEdit* e : std::initializer_list<QDateTimeEdit*>{q.dtpStartDate, q.dtpStartTime, q.dtpEndDate, q.dtpEndTime}) {
    SCOPED_TRACE(e->text().toStdString());
    // The date box draws its text in an inner line edit, whose width leaves out the arrows.
    // Measuring the whole box would count room that the text cannot use.
    const QLineEdit* line = e->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_GE(line->width(), e->fontMetrics().horizontalAdvance(e->text()) + 6);
  }
}

TEST_F(SettingsForms, CpeUserButtonsFollowTheRights) {
  // Set before the form is built. Only the right to add is among the button rights, so Add stays
  // and the other three buttons go.
  ctx.rightIds = {"SYS_SM_CPE", "SYS_SM_CPE_ADD"};
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", "lab"};
  ASSERT_EQ(addDeviceAuthUserRequest("127.0.0.1", hub.port(), "admin", lab), 1);
  TCPEAuthenticatedUserForm form(nullptr, &ctx);
  EXPECT_FALSE(form.btnAdd->isHidden());
  // isHidden rather than isVisible: the form is not shown in this test, and isVisible would then
  // be false for the permitted button too.
  for (QPushButton* hidden : {form.btnModify, form.btnDelete, form.btnRefresh}) EXPECT_TRUE(hidden->isHidden());
  form.lvDeviceAuthUser->selectRow(0);
  form.lvDeviceAuthUserDblClick();  // Modify is hidden: no dialog
  EXPECT_EQ(ModifyCPEAuthUserForm, nullptr);
  // The query keeps the typed name, a reload clears it; Reset gives back the last name found.
  form.edtUserName->setText("  cpe-lab ");
  // The query trims the name for its search and remembers it as "cpe-lab", but leaves the field as
  // it was typed.
  form.btnQueryClick();
  EXPECT_EQ(form.edtUserName->text(), "  cpe-lab ");
  EXPECT_EQ(form.lastQueryName, "cpe-lab");
  // This name is typed and left without a query, so Reset must go back past it to the last one
  // that found a user.
  form.edtUserName->setText("other");
  form.edtUserNameExit();
  form.btnResetClick();
  EXPECT_EQ(form.edtUserName->text(), "cpe-lab");
  form.loadAllUsers();
  EXPECT_TRUE(form.edtUserName->text().isEmpty());
}

TEST_F(SettingsForms, SystemParametersAreCheckedThenStoredAndTheExportSaysSo) {
  int exportResult = -1;
  std::vector<QString> seen;
  std::string baseTab, ipLabel, heartLabel;
  Steps steps([] { return SysParameterForm; },
              {[&] {
                 TSysParameterForm& f = *SysParameterForm;
                 EXPECT_FALSE(f.btnOk->isHidden());
                 heartLabel = f.lblHeartTime->text().trimmed().toStdString();
                 f.edtHeartTime->setText("1");
                 f.btnOk->click();
                 f.edtHeartTime->setText("9");
                 f.cmbFileStatus->setCurrentIndex(0);
                 f.edtFileIP->setText("0.0.0.0");
                 baseTab = f.PageControl1->tabText(0).toStdString();
                 ipLabel = f.lblFileIP->text().trimmed().toStdString();
                 f.btnOk->click();
                 seen = boxes.texts();
                 boxes.clear();
                 f.edtFileIP->setText("192.0.2.30");
                 f.cmbFileMode->setCurrentIndex(0);
                 // The outer spaces are part of this password and must come back from the
                 // database, unlike those around names and descriptions.
                 f.edtPassword->setText(" general-1 ");
                 f.btnOk->click();
               },
               [&] { SysParameterForm->btnCancel->click(); }});
  exportResult = CreateSysParameterForm(nullptr, &vcltest::app(), &ctx);
  ASSERT_TRUE(steps.done());
  ASSERT_EQ(seen.size(), 2u);
  // The expected text is built in two layers: text 17 gives the range 2 to 60, and text 38041 puts
  // the page and the field in front of it. The page and label are read from the form, so the test
  // does not depend on their wording.
  EXPECT_EQ(seen[0].toStdString(), LoadLangFormat(38041, "%s%s%s", baseTab.c_str(), heartLabel.c_str(),
                                                  LoadLangFormat(17, "%s%s", "2", "60").c_str()));
  // The address's page and field are named with what is wrong.
  EXPECT_EQ(seen[1].toStdString(), LoadLangFormat(38041, "%s%s%s", baseTab.c_str(), ipLabel.c_str(),
                                                  Text(38031).toStdString().c_str()));
  EXPECT_EQ(boxes.texts().back(), Text(9));
  EXPECT_EQ(exportResult, 1);  // cancelled, but a save succeeded while it was open
  // The save also changes the running client's own keep-alive, not just the stored row.
  EXPECT_EQ(ctx.keepAliveSeconds.load(), 9);
  EXPECT_EQ(hub.db().scalar("SELECT HEARTTIME FROM t_system_param"), "9");
  EXPECT_EQ(toolbelt::passwordFromStored(hub.db().scalar("SELECT GENERALPASSWORD FROM t_system_param")), " general-1 ");

  // Opened and cancelled without a save: 0.
  Steps cancel([] { return SysParameterForm; }, {[] { SysParameterForm->btnCancel->click(); }});
  EXPECT_EQ(CreateSysParameterForm(nullptr, &vcltest::app(), &ctx), 0);
}

// Two operators with the system parameters open: admin saves a keep-alive of 9; the other, whose
// form still holds what it read before, saves a change of its own. That save is refused naming admin
// and the time of the change, and the parameters keep admin's keep-alive.
TEST_F(SettingsForms, TheLaterOfTwoSavesOfTheSystemParametersIsRefusedNamingWhoAndWhen) {
  // The second operator gets the same rights as admin, so the later refusal cannot come from a
  // missing right.
  addOperator("field.example", "Field-pass-31", ctx.rightIds);
  const LoginSession field = logIn("field.example", "Field-pass-31", 4020);
  StandaloneContext other;
  other.hubHost = ctx.hubHost;
  other.hubPort = ctx.hubPort;
  other.loginName = "field.example";
  other.rightIds = ctx.rightIds;
  // Gives both forms values that pass the form's own checks, so the stale save is sent and it is
  // the hub's side that has to refuse it.
  auto fillable = [](TSysParameterForm& f, const char* heart) {
    f.edtHeartTime->setText(heart);
    f.cmbFileStatus->setCurrentIndex(0);
    f.edtFileIP->setText("192.0.2.30");
    f.cmbFileMode->setCurrentIndex(0);
    f.edtPassword->setText("general-1");
  };
  // The session secret is switched to the operator whose form acts next, before each form is built
  // or saves. Without the switch a request would go out in the other operator's session.
  qarv::plugin::SetHubSessionSecret(&other, field.secret);
  // Built before admin saves, so it holds the parameters as they were. The order of these two
  // forms is the whole case: built after the save it would know the change and be accepted.
  TSysParameterForm stale(nullptr, &other);
  qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);
  {
    TSysParameterForm first(nullptr, &ctx);
    fillable(first, "9");
    first.btnOk->click();
    ASSERT_FALSE(boxes.texts().empty());
    EXPECT_EQ(boxes.texts().back(), Text(9));
  }
  // The refusal has to carry the time that the hub stored, so the expected text takes it from the
  // row and not from a clock here.
  const qarv::plugin::ChangedMeanwhile who{"admin",
                                           std::stoi(hub.db().scalar("SELECT MODIFYTIME FROM t_system_param"))};
  boxes.clear();
  qarv::plugin::SetHubSessionSecret(&other, field.secret);
  fillable(stale, "30");
  stale.btnOk->click();
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_EQ(boxes.texts().back().toStdString(), qarv::plugin::ChangedMeanwhileText(who));
  // The refused 30 is nowhere in the row: both the heart time and the modifier are still those of
  // the first save.
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT_WS('|', HEARTTIME, MODIFIER) FROM t_system_param"), "9|admin");
  qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);
}

// A new idle lock time holds here at once and reaches the other operators' clients at their next
// login, which the success says; a save that leaves it says only the success.
TEST_F(SettingsForms, ANewIdleLockTimeSaysWhenTheOtherOperatorsTakeIt) {
  std::vector<QString> seen;
  Steps steps([] { return SysParameterForm; },
              {[&] {
                 TSysParameterForm& f = *SysParameterForm;
                 // An address, and mode 0, which needs no user name or password, take the form
                 // past its checks of the file server.
                 f.edtFileIP->setText("192.0.2.30");
                 f.cmbFileMode->setCurrentIndex(0);
                 f.edtOperatorIdle->setText("12");
                 f.btnOk->click();
                 // The second save leaves the idle time at 12, now the stored value, and changes
                 // the heart time alone. The first box therefore has two lines and the second just
                 // the success.
                 f.edtHeartTime->setText("25");
                 f.btnOk->click();
                 seen = boxes.texts();
               },
               [&] { SysParameterForm->btnCancel->click(); }});
  CreateSysParameterForm(nullptr, &vcltest::app(), &ctx);
  ASSERT_TRUE(steps.done());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], Text(9) + "\n" + Text(63565));
  EXPECT_EQ(seen[1], Text(9));
  EXPECT_EQ(ctx.idleLockMinutes, 12);
}

// The CWMP endpoint gives a new device the status polling and the inform interval within the
// device's ranges: the form refuses a value that would be changed there, and says the range.
TEST_F(SettingsForms, IntervalsOutsideADevicesRangesAreRefusedWithTheRange) {
  struct Case {
    const char* what;
    // A pointer to the member, because the table is built while no form exists yet; the step
    // applies it to the open form.
    QLineEdit* TSysParameterForm::*edit;
    const char* text;
    const char* low;
    const char* high;
  };
  const Case cases[] = {
      {"inform interval below", &TSysParameterForm::edtCycleNotifyTime, "60", "90", "65535"},
      {"inform interval above", &TSysParameterForm::edtCycleNotifyTime, "86400", "90", "65535"},
      {"status polling above", &TSysParameterForm::edtStatusPoll, "1093", "5", "1092"},
  };
  std::vector<std::vector<QString>> seen;
  std::string page, labels[3];
  Steps steps([] { return SysParameterForm; },
              {[&] {
                 TSysParameterForm& f = *SysParameterForm;
                 f.edtFileIP->setText("192.0.2.30");
                 f.cmbFileMode->setCurrentIndex(0);
                 page = f.PageControl1->tabText(1).toStdString();
                 // The labels stand in the order of the cases: the first two are about the inform
                 // interval and share one label.
                 labels[0] = labels[1] = f.lblCycleNotifyTime->text().trimmed().toStdString();
                 labels[2] = f.lblStatusPolling->text().trimmed().toStdString();
                 for (const Case& c : cases) {
                   // The field's own value is put back after the press. Otherwise the next case
                   // would have two wrong fields, and its box could name the earlier one.
                   const QString before = (f.*c.edit)->text();
                   (f.*c.edit)->setText(c.text);
                   f.btnOk->click();
                   seen.push_back(boxes.texts());
                   boxes.clear();
                   (f.*c.edit)->setText(before);
                 }
                 // 90 is the lowest inform interval and 1092 the highest status polling, so both
                 // limits are shown to belong to their ranges.
                 f.edtCycleNotifyTime->setText("90");
                 f.edtStatusPoll->setText("1092");
                 f.edtPassword->setText("general-1");
                 f.btnOk->click();
                 seen.push_back(boxes.texts());
               },
               [&] { SysParameterForm->btnCancel->click(); }});
  EXPECT_EQ(CreateSysParameterForm(nullptr, &vcltest::app(), &ctx), 1);
  ASSERT_TRUE(steps.done());
  // One entry for each of the three cases and a last one for the accepted save.
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  EXPECT_EQ(seen.back(), std::vector<QString>{Text(9)}) << "the ends of the ranges are saved";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(seen[i].size(), 1u);
    // The field is named as every other refusal of the form names it.
    EXPECT_EQ(seen[i][0].toStdString(),
              LoadLangFormat(38041, "%s%s%s", page.c_str(), labels[i].c_str(),
                             LoadLangFormat(17, "%s%s", cases[i].low, cases[i].high).c_str()));
  }
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT(CYCLENOTIFYTIME, '/', STATUSPOLL) FROM t_system_param"), "90/1092")
      << "the ends of the ranges are taken";
}

// An inform interval below what a device takes (an older installation's 60 s) is shown as the CWMP
// endpoint gives it to new devices, 90 s: a save of another setting is not refused for it.
TEST_F(SettingsForms, AnOlderInstallationsInformIntervalIsShownAsTheDevicesTakeIt) {
  // 60 goes straight into the table because the form itself would refuse it. The address and mode
  // are set with it so that the save has nothing else to stumble on.
  hub.db().exec("UPDATE t_system_param SET CYCLENOTIFYTIME = 60, FILEIP = '192.0.2.30', FILEMODE = 0");
  std::string shown;
  Steps steps([] { return SysParameterForm; },
              {[&] {
                 TSysParameterForm& f = *SysParameterForm;
                 shown = f.edtCycleNotifyTime->text().toStdString();
                 f.edtHeartTime->setText("11");
                 f.btnOk->click();
               },
               [&] { SysParameterForm->btnCancel->click(); }});
  EXPECT_EQ(CreateSysParameterForm(nullptr, &vcltest::app(), &ctx), 1);
  ASSERT_TRUE(steps.done());
  EXPECT_EQ(shown, "90");
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  // The save writes what the form shows, so the old 60 becomes 90 although only the heart time was
  // edited.
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT(CYCLENOTIFYTIME, '/', HEARTTIME) FROM t_system_param"), "90/11");
}

// The depot listens on whatever port its settings name (80, 443 and 8080 are common): a depot below
// 9000 does not keep the other settings from being saved, and a port outside TCP's is refused by name.
TEST_F(SettingsForms, TheDepotPortIsAnyTcpPort) {
  hub.db().exec("UPDATE t_system_param SET FILEIP = '192.0.2.30', FILEPORT = 5391, FILEMODE = 0");
  TSysParameterForm form(nullptr, &ctx);
  form.show();
  ASSERT_EQ(form.edtFilePort->text(), "5391");
  form.cmbFileStatus->setCurrentIndex(0);
  const std::string page = form.PageControl1->tabText(0).toStdString();
  const std::string field = form.lblFilePort->text().trimmed().toStdString();
  // The label itself states the range, so the refusal, which quotes the label, repeats it.
  EXPECT_NE(field.find("1-65535"), std::string::npos) << field;
  struct Case {
    const char* port;
    bool saved;
  } cases[] = {{"5391", true}, {"80", true}, {"1", true}, {"65535", true}, {"0", false}, {"65536", false}};
  // Each case types a new idle time, 21 for the first port, 22 for the second and so on, so every
  // save contains a real change. Afterwards the row must hold both, as in 21/5391.
  int idle = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    form.edtOperatorIdle->setText(QString::number(++idle));
    form.edtFilePort->setText(c.port);
    // The other page is put in front first; otherwise the check that a refusal brings the port's
    // page forward would pass without anything happening.
    form.PageControl1->setCurrentWidget(form.AdvanceParameter);
    boxes.clear();
    form.btnOk->click();
    if (c.saved) {
      // Each save changes the idle lock, which the success says the other operators take later.
      EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9) + "\n" + Text(63565)});
      EXPECT_EQ(hub.db().scalar("SELECT CONCAT(OPERATORIDLE, '/', FILEPORT) FROM t_system_param"),
                std::to_string(idle) + "/" + c.port);
    } else {
      EXPECT_EQ(boxes.texts(), std::vector<QString>{QString::fromStdString(LoadLangFormat(
                                   38041, "%s%s%s", page.c_str(), field.c_str(),
                                   LoadLangFormat(17, "%s%s", "1", "65535").c_str()))});
      EXPECT_EQ(form.PageControl1->currentWidget(), form.BaseParameter);
      EXPECT_EQ(form.focusWidget(), form.edtFilePort);
    }
  }
}

// A refused field lies on one of two pages: the page that holds it comes forward, so that the
// message is read beside the field it means (a fresh installation has no general password yet).
TEST_F(SettingsForms, ARefusedFieldBringsItsPageForward) {
  // `shownBefore` is in every case the page that does not hold the field, so finding `page` in
  // front afterwards proves that the refusal switched it.
  struct Case {
    const char* what;
    QLineEdit* TSysParameterForm::*edit;
    const char* text;
    QWidget* TSysParameterForm::*shownBefore;
    QWidget* TSysParameterForm::*page;
  };
  const Case cases[] = {
      {"empty general password", &TSysParameterForm::edtPassword, "", &TSysParameterForm::BaseParameter,
       &TSysParameterForm::AdvanceParameter},
      {"short connection-request password", &TSysParameterForm::edtConnPassword, "abc",
       &TSysParameterForm::BaseParameter, &TSysParameterForm::AdvanceParameter},
      {"inform interval out of range", &TSysParameterForm::edtCycleNotifyTime, "60",
       &TSysParameterForm::BaseParameter, &TSysParameterForm::AdvanceParameter},
      {"heartbeat out of range", &TSysParameterForm::edtHeartTime, "1", &TSysParameterForm::AdvanceParameter,
       &TSysParameterForm::BaseParameter},
      {"no number in the idle lock", &TSysParameterForm::edtOperatorIdle, "x", &TSysParameterForm::AdvanceParameter,
       &TSysParameterForm::BaseParameter},
  };
  const std::string before = hub.db().scalar("SELECT CONCAT_WS('/', HEARTTIME, GENERALPASSWORD) FROM t_system_param");
  TSysParameterForm form(nullptr, &ctx);
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All the checked fields go back to accepted values before one of them is spoiled, so a wrong
    // value from the previous case cannot raise the box. An empty connection-request password is
    // accepted, while the three characters of its case are too short.
    form.edtFileIP->setText("192.0.2.30");
    form.cmbFileMode->setCurrentIndex(0);
    form.edtPassword->setText("general-1");
    form.cmbPassStatus->setCurrentIndex(0);  // on: the general password is checked
    form.edtConnPassword->setText("");
    form.edtOperatorIdle->setText("30");
    form.edtHeartTime->setText("20");
    form.edtCycleNotifyTime->setText("1800");
    (form.*c.edit)->setText(c.text);
    form.PageControl1->setCurrentWidget(form.*c.shownBefore);
    boxes.clear();
    form.btnOk->click();
    // One box only: the form stops at the first refused field and does not go on to save.
    EXPECT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.*c.page);
    EXPECT_EQ(form.focusWidget(), form.*c.edit);
  }
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT_WS('/', HEARTTIME, GENERALPASSWORD) FROM t_system_param"), before)
      << "nothing was stored";
}

// As installed the general password is off and empty: a change of the idle lock alone is saved. A
// password is checked only while its setting is on, and a refusal names the page and the field, with
// the page already in front when the one box shows.
TEST_F(SettingsForms, APasswordIsCheckedOnlyWhileItsSettingIsOn) {
  // PASSSTATUS uses the list's index: 1 is off and 0 is on.
  hub.db().exec("UPDATE t_system_param SET FILEIP = '192.0.2.30', PASSSTATUS = 1, GENERALPASSWORD = ''");
  TSysParameterForm form(nullptr, &ctx);
  form.show();
  ASSERT_EQ(form.cmbPassStatus->currentIndex(), 1);
  ASSERT_EQ(form.edtPassword->text(), "");
  std::vector<QWidget*> pageAtBox;
  // Setting an empty hook returns the one in force, the recorder of the fixture. The hook set next
  // notes the page in front at that moment and passes the call on, so the texts are still
  // collected. Looking at the page after the click could not tell whether it changed before or
  // after the box.
  vcl::MessageBoxHook recorder = vcl::SetMessageBoxHook({});
  vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    pageAtBox.push_back(form.PageControl1->currentWidget());
    return recorder(call);
  });
  const QString field = form.lblPassword->text().trimmed();
  // Each save changes the idle lock, which the success says the other operators take later.
  const QString saved = Text(9) + "\n" + Text(63565);
  struct Case {
    const char* what;
    int status;
    const char* password;
    QString box;
    const char* stored;  // OPERATORIDLE/PASSSTATUS after OK
  } cases[] = {
      {"off and empty", 1, "", saved, "45/1"},
      {"on and empty", 0, "",
       QString::fromStdString(LoadLangFormat(38041, "%s%s%s", form.PageControl1->tabText(1).toStdString().c_str(),
                                             field.toStdString().c_str(), Text(38032).toStdString().c_str())),
       "45/1"},
      {"on and long enough", 0, "general-1", saved, "55/0"},
  };
  int idle = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The idle times are 45, 50 and 55. The first is saved; the 50 is refused along with the empty
    // password, so the row still reads 45/1; the 55 is saved with the setting on and gives 55/0.
    idle += 5;
    form.edtOperatorIdle->setText(QString::number(idle));
    form.cmbPassStatus->setCurrentIndex(c.status);
    form.edtPassword->setText(c.password);
    form.PageControl1->setCurrentWidget(form.BaseParameter);
    boxes.clear();
    pageAtBox.clear();
    form.btnOk->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{c.box});
    ASSERT_EQ(pageAtBox.size(), 1u);
    if (c.box != saved) EXPECT_EQ(pageAtBox[0], form.AdvanceParameter);
    EXPECT_EQ(hub.db().scalar("SELECT CONCAT(OPERATORIDLE, '/', PASSSTATUS) FROM t_system_param"), c.stored);
  }
  // The replacement refers to the form and the vector of this test, so the fixture's recorder goes
  // back before they are destroyed.
  vcl::SetMessageBoxHook(recorder);
}

TEST_F(SettingsForms, FileServerControlsFollowTheTwoLists) {
  TSysParameterForm form(nullptr, &ctx);
  // The form's copy of the stored values is filled by hand, so the test needs no save to have
  // something to fall back on.
  form.stored.fileIP = "192.0.2.30";
  form.stored.fileMode = 1;
  form.stored.fileUserName = "depot";
  form.stored.filePassword = "depot-pw";
  form.cmbFileStatus->setCurrentIndex(1);  // off: the stored values, nothing editable
  form.edtFileIP->setText("typed");
  // On and off again: the handler runs on a change of the list, and the text typed above must give
  // way to the stored address.
  form.cmbFileStatus->setCurrentIndex(0);
  form.cmbFileStatus->setCurrentIndex(1);
  EXPECT_EQ(form.edtFileIP->text(), "192.0.2.30");
  EXPECT_EQ(form.cmbFileMode->currentIndex(), 1);
  EXPECT_FALSE(form.edtFileName->isEnabled());
  EXPECT_EQ(form.edtFileName->text(), "depot");
  form.cmbFileStatus->setCurrentIndex(0);  // on with Basic: both required
  EXPECT_TRUE(form.edtFileName->isEnabled());
  // Turning to None drops the depot's user name and password from the fields, so a later save
  // cannot carry a login that the mode does not use.
  form.cmbFileMode->setCurrentIndex(0);  // None: emptied and locked
  EXPECT_FALSE(form.edtFilePassword->isEnabled());
  EXPECT_TRUE(form.edtFilePassword->text().isEmpty());
}

TEST_F(SettingsForms, OperationLogPagesAndAsksTheMonthOfTheRows) {
  const long long now = std::time(nullptr) - 200;
  // Sixteen rows, one more than a page holds, each a second older than the one before: op-0 is the
  // newest and op-15 is left alone on the second page.
  for (int i = 0; i < 16; ++i)
    writeLog("op-" + std::to_string(i), "198.51.100.9", 4, now - i, GOperLog::textId(60202, {"obj"}), 1);
  const int failed = writeLog("op-late", "198.51.100.9", 4, now - 100, GOperLog::textId(60202, {"obj"}), 0,
                              GOperLog::textId(65003));
  // Rows are kept in one table per month, and tableNameFor gives the one that this time belongs
  // to. With this row and the login's removed, the total is exactly 16.
  hub.db().exec("DELETE FROM " + GOperLog::tableNameFor(now) + " WHERE OPERATOR = 'op-late'");
  hub.db().exec("DELETE FROM " + GOperLog::tableNameFor(now) + " WHERE OPERDESC LIKE '60001;%'");  // the login's
  (void)failed;

  TOperationLogForm form(nullptr, &ctx);
  ASSERT_EQ(form.total, 16);
  EXPECT_EQ(form.rowsOnPage, 15);
  EXPECT_EQ(form.lvModel->cellText(0, 0), "op-0");  // newest first
  EXPECT_EQ(form.lvModel->cellText(0, 4).toStdString(), formatOperLogRow("60202;obj;"));
  EXPECT_EQ(form.lvModel->cellText(0, 3).toStdString(), operLogTimeText(static_cast<int>(now)));
  form.btnNext->click();
  EXPECT_EQ(form.lvModel->itemCount(), 1);
  EXPECT_EQ(form.lvModel->cellText(0, 0), "op-15");
  // The second page holds row 16 alone: 16 rows in all, the page running from 16 to 16, and page 2
  // of 2.
  EXPECT_EQ(form.lblPageInfo->text().toStdString(), LoadLangFormat(38108, "%d%d%d%d%d", 16, 16, 16, 2, 2));
  EXPECT_FALSE(form.btnNext->isEnabled());
  EXPECT_FALSE(form.btnEnd->isEnabled());
  EXPECT_TRUE(form.btnHome->isEnabled());
  EXPECT_TRUE(form.btnPrior->isEnabled());
  form.btnPrior->click();
  EXPECT_EQ(form.lvModel->itemCount(), 15);
  // A filter by a name that no row has: empty, all buttons off.
  form.edtOperator->setText(" nobody ");
  // The spaces around the name play no part; no row has this operator, so with nothing to page
  // through all four buttons go off.
  form.btnQuery->click();
  EXPECT_EQ(form.lvModel->itemCount(), 0);
  for (QPushButton* b : {form.btnHome, form.btnPrior, form.btnNext, form.btnEnd}) EXPECT_FALSE(b->isEnabled());
}

// Enter in the operator field runs Query, as its button does.
TEST_F(SettingsForms, EnterInTheOperatorFieldRunsTheQuery) {
  const long long now = std::time(nullptr) - 200;
  for (const char* name : {"op-a", "op-b"}) writeLog(name, "198.51.100.9", 4, now, GOperLog::textId(60202, {"obj"}), 1);
  TOperationLogForm form(nullptr, &ctx);
  form.show();
  form.edtOperator->setFocus();
  form.edtOperator->setText("op-a");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers the key before it returns, and the query has been answered by then, so the
  // rows can be checked at once. Two operators have rows, so a single row shows that the filter
  // was used.
  QApplication::sendEvent(form.edtOperator, &enter);
  ASSERT_EQ(form.lvModel->itemCount(), 1);
  EXPECT_EQ(form.lvModel->cellText(0, 0), "op-a");
}

// A query while the server is stopped keeps the rows the log showed and says why.
TEST_F(SettingsForms, AQueryTheServerCannotAnswerKeepsTheRowsAndSaysWhy) {
  const long long now = std::time(nullptr) - 200;
  for (const char* name : {"op-a", "op-b"}) writeLog(name, "198.51.100.9", 4, now, GOperLog::textId(60202, {"obj"}), 1);
  TOperationLogForm form(nullptr, &ctx);
  // The numbers are taken while the real hub answers, so there is something for the failed query
  // to keep.
  const int shown = form.lvModel->itemCount(), total = form.total;
  ASSERT_GE(shown, 2);  // the two and the fixture's login
  qarv::test::ClosedTcpPort stopped;
  // Only the form is turned to the closed port, after it has loaded its rows.
  form.hubPort = stopped.port();
  boxes.clear();
  // Had the query been answered, this filter would have left one row; an emptied list would show
  // none. The unchanged count rules out both.
  form.edtOperator->setText("op-a");
  form.btnQuery->click();
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(63560)});
  EXPECT_EQ(form.lvModel->itemCount(), shown);
  EXPECT_EQ(form.total, total);
}

TEST_F(SettingsForms, AdvancedQueryChecksTheSpanAndReadsTheUtcMonthsTable) {
  // 2026-02-28 20:00 UTC, which is 1 March 04:00 here.
  const long long lateFebruary = 1772308800;
  // Although it is already March on the client's clock, the row belongs to February's table,
  // because the tables are split by the UTC month.
  const int id = writeLog("op-feb", "198.51.100.9", 4, lateFebruary, GOperLog::textId(60202, {"obj"}), 0,
                          GOperLog::textId(65003));
  auto local = [](const char* text) { return QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss"); };
  // Here the UTC month turns at 08:00 local time on 1 March. From 07:00 to 09:00 is 23:00 on 28
  // February to 01:00 on 1 March in UTC, two tables, and is refused. From 09:00 on 28 February to
  // 05:00 on 1 March is 01:00 to 21:00 on 28 February in UTC, one table, and is accepted.
  struct Case {
    const char* name;
    QDateTime start, end;
    const char* ip;
    unsigned message;  // 0: accepted
  } cases[] = {
      {"future", local("2026-03-01 00:00:00"), QDateTime::currentDateTime().addSecs(60), "", 38138},
      {"start after end", local("2026-03-01 05:00:00"), local("2026-03-01 04:00:00"), "", 38139},
      {"two UTC months, one local month", local("2026-03-01 07:00:00"), local("2026-03-01 09:00:00"), "", 38141},
      {"bad address", local("2026-03-01 00:00:00"), local("2026-03-01 05:00:00"), "1.2.3", 38140},
      {"two local days, one UTC month", local("2026-02-28 09:00:00"), local("2026-03-01 05:00:00"), " 198.51.100.9 ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    TQueryOperLogFrom q(nullptr);
    q.dtpStartDate->setDate(c.start.date());
    q.dtpStartTime->setTime(c.start.time());
    q.dtpEndDate->setDate(c.end.date());
    q.dtpEndTime->setTime(c.end.time());
    q.edtIP->setText(c.ip);
    q.btnAdvanceQuery->click();
    if (c.message) {
      EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(c.message)});
      // No modal result after a refusal means that the dialog stays open for a correction.
      EXPECT_EQ(q.ModalResult(), vcl::mrNone);
    } else {
      EXPECT_TRUE(boxes.texts().empty());
      EXPECT_EQ(q.ModalResult(), vcl::mrOk);
      EXPECT_EQ(q.tableName, "t_operate_note202602");
    }
  }
  // The default span passes every check.
  boxes.clear();
  TQueryOperLogFrom fresh(nullptr);
  fresh.btnAdvanceQuery->click();
  EXPECT_TRUE(boxes.texts().empty());
  // An untouched dialog asks the current month's table, so it can be confirmed as it opens.
  EXPECT_EQ(fresh.tableName, currentOperLogTableName());

  // Through the log form: the February row, then its detail from February's table.
  TOperationLogForm form(nullptr, &ctx);
  Steps query([] { return QueryOperLogFrom; },
              {[&] {
                 // The dialog opens with the client's own login name. It has to be cleared,
                 // because the row sought was written by op-feb.
                 EXPECT_EQ(QueryOperLogFrom->edtName->text(), "admin");
                 QueryOperLogFrom->edtName->clear();
                 QueryOperLogFrom->dtpStartDate->setDate(QDate(2026, 3, 1));
                 QueryOperLogFrom->dtpStartTime->setTime(QTime(0, 0));
                 QueryOperLogFrom->dtpEndDate->setDate(QDate(2026, 3, 1));
                 QueryOperLogFrom->dtpEndTime->setTime(QTime(5, 0));
                 QueryOperLogFrom->cmbResult->setCurrentIndex(1);  // failed
                 // The first two characters are cut off, so the row has to be found by a part of
                 // its description.
                 QueryOperLogFrom->memDescribe->setPlainText(QString::fromStdString(formatOperLogRow("60202;obj;")).mid(2));
                 QueryOperLogFrom->btnAdvanceQuery->click();
               }});
  form.btnAdvanceQuery->click();
  ASSERT_TRUE(query.done());
  EXPECT_EQ(form.tableName, "t_operate_note202602");
  ASSERT_EQ(form.rows.size(), 1u);
  // The id returned by the writer proves that this is the row written above and not another of
  // that month.
  EXPECT_EQ(form.rows[0].ID, id);

  QString reason;
  bool shortened = false;
  // The values are copied out while the dialog is open, because it is gone by the time they are
  // checked.
  Steps detail([] { return DetailOperationLogForm; }, {[&] {
                 reason = DetailOperationLogForm->memoReason->toPlainText();
                 shortened = DetailOperationLogForm->memoReason->isHidden();
                 DetailOperationLogForm->btnOK->click();
               }});
  form.lvOperationLogMouseDown(0, 3);  // not the Detail cell: nothing opens
  EXPECT_FALSE(detail.done());
  // Column 7 holds the Detail cell. The reason shown is the full text of 65003, which had to be
  // looked up in February's table, not in the current one.
  form.lvOperationLogMouseDown(0, 7);
  ASSERT_TRUE(detail.done());
  EXPECT_EQ(reason, Text(65003));
  EXPECT_FALSE(shortened);
}

TEST_F(SettingsForms, OwnSessionIsNotKickedAnotherIsEnded) {
  addOperator("viewer-c", "viewer-pw", {"SYS_OM_OL"});
  const LoginSession viewer = logIn("viewer-c", "viewer-pw", 4301);
  qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);  // the form acts in admin's session
  TOnlineOperatorForm form(nullptr, &ctx);
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 2);
  EXPECT_EQ(form.lblSum->text(), "2");
  // Finds a session by its login name, so the test does not depend on the order of the rows.
  auto rowOf = [&](const char* login) {
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
      if (form.ListView1->topLevelItem(i)->text(0) == login) return form.ListView1->topLevelItem(i);
    return static_cast<QTreeWidgetItem*>(nullptr);
  };
  // Own session (its id is the context's operator id) and "admin": refused after Yes, nothing sent.
  form.ListView1->setCurrentItem(rowOf("admin"));
  boxes.answer({vcl::IDYES});
  form.btnKicked->click();
  EXPECT_EQ(boxes.texts().back(), Text(36611));
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 2);
  boxes.clear();
  form.ListView1->setCurrentItem(rowOf("viewer-c"));
  // No must leave the session in the list; the Yes that follows comes through the double click,
  // which has to ask the same question as the button.
  boxes.answer({vcl::IDNO});
  form.btnKicked->click();
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 2);
  boxes.answer({vcl::IDYES});
  form.ListView1DblClick();
  EXPECT_EQ(boxes.texts().front().toStdString(), LoadLangFormat(36614, "%s", "viewer-c"));
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(form.lblSum->text(), "1");
  EXPECT_EQ(keepAliveRequest("127.0.0.1", hub.port(), admin.operatorId), 1);
  // The keep-alive speaks for the session whose secret is set, so the viewer's is put in first.
  // Admin's own session answered 1 just above, while the viewer's gets 7.
  qarv::plugin::SetHubSessionSecret(nullptr, viewer.secret);
  EXPECT_EQ(keepAliveRequest("127.0.0.1", hub.port(), viewer.operatorId), 7) << "told it was ended";
}

TEST_F(SettingsForms, KickOutNeedsItsRightAndASelection) {
  ctx.rightIds = {"SYS_OM_OL"};
  TOnlineOperatorForm form(nullptr, &ctx);
  EXPECT_TRUE(form.btnKicked->isHidden());
  EXPECT_TRUE(form.btnRefresh->isHidden());
  form.ListView1DblClick();
  EXPECT_TRUE(boxes.texts().empty());
  // The button is hidden, so its handler is called directly to reach the check for a selection.
  form.btnKickedClick();  // no row selected
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(5)});
}

TEST_F(SettingsForms, ChangedPasswordKeepsReLoginWorking) {
  TModifyPasswordForm form(nullptr, &ctx);
  // Both length refusals use the text 36148, so the focus is what tells which field was meant. The
  // confirmation differs from the new password only in the case of its first letter. In the last
  // case the fields agree and the old password is wrong; no focus is given and none is checked.
  struct Case {
    const char* oldPw;
    const char* newPw;
    const char* confirm;
    unsigned message;
    QLineEdit* focus;
  } cases[] = {
      {"12345", "new-pass-1", "new-pass-1", 36148, form.edtOldPasswd},
      {"old-pass-1", "new-p", "new-p", 36148, form.edtNewPasswd},
      {"old-pass-1", "new-pass-1", "New-pass-1", 36210, form.edtNewPasswdConfirm},
      {"wrong-old-1", "new-pass-1", "new-pass-1", 36211, nullptr},
  };
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    boxes.clear();
    form.edtOldPasswd->setText(c.oldPw);
    form.edtNewPasswd->setText(c.newPw);
    form.edtNewPasswdConfirm->setText(c.confirm);
    form.btnOK->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(c.message)});
    if (c.focus) {
      EXPECT_EQ(form.focusWidget(), c.focus);
    }
    EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  }
  boxes.clear();
  form.edtOldPasswd->setText(QString::fromStdString(hub.adminPassword()));
  form.edtNewPasswd->setText("Renewed-Admin-3");
  form.edtNewPasswdConfirm->setText("Renewed-Admin-3");
  form.btnOK->click();
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  // The context holds the password in the form the hub's algorithm gives it, never the typed text,
  // so the expected value is encoded with the same algorithm and key.
  EXPECT_EQ(ctx.loginPassword, encodePassword(ctx.passwordAlgorithm, "Renewed-Admin-3", ctx.LoginKeyText()));
  EXPECT_EQ(ctx.ReloginCredential(), ctx.loginPassword) << "the keep-alive's re-login takes the new one";
  // The session row goes (a purge): the client logs in again with what the context holds.
  hub.db().exec("DELETE FROM t_onlineoperator");
  // 4 is the answer for a session the hub no longer has, as opposed to the 7 for one that was
  // ended by an operator.
  EXPECT_EQ(keepAliveRequest("127.0.0.1", hub.port(), ctx.operatorId), 4);
  // The credential goes in as the context holds it, already encoded. If the change had left the
  // old one there, this login would fail and a client would be locked out after a purge.
  std::string password = ctx.ReloginCredential();
  int algorithm = -1, id = 0;
  EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", password, algorithm, id, 4200), 1);
}

TEST_F(SettingsForms, ExportsShowTheirFormAndSayWhetherItEndedWithOk) {
  struct Case {
    const char* name;
    int (*open)(void*, void*, void*);
    // A function and not a pointer: the form's global is null until the export builds it, and null
    // again after it has ended.
    std::function<QWidget*()> form;
    std::function<void()> end;
    int expected;
  } cases[] = {
      {"operation log closed", CreateOperationLogForm, [] { return OperationLogForm; },
       [] { OperationLogForm->close(); }, 0},
      {"online operators closed", CreateOnlineOperatorForm, [] { return OnlineOperatorForm; },
       [] { OnlineOperatorForm->close(); }, 0},
      {"password form closed", CreateModifyPasswordForm, [] { return ModifyPasswordForm; },
       [] { ModifyPasswordForm->btnClose->click(); }, 0},
      {"password changed", CreateModifyPasswordForm, [] { return ModifyPasswordForm; },
       [this] {
         // This case stands last because it changes the account's password: hub.adminPassword()
         // still returns the old one afterwards, and a second change made with it would be
         // refused.
         ModifyPasswordForm->edtOldPasswd->setText(QString::fromStdString(hub.adminPassword()));
         ModifyPasswordForm->edtNewPasswd->setText("Export-Admin-4");
         ModifyPasswordForm->edtNewPasswdConfirm->setText("Export-Admin-4");
         ModifyPasswordForm->btnOK->click();
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps(c.form, {c.end});
    EXPECT_EQ(c.open(nullptr, &vcltest::app(), &ctx), c.expected);
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(c.form(), nullptr);  // the form pointer is cleared with the form
  }
}

TEST_F(SettingsForms, MailAndSmsDialogsOnlyEnd) {
  struct Case {
    const char* name;
    std::function<int()> open;
    std::function<QWidget*()> form;
    // Looked up at the click, because the button exists only while the dialog is open.
    std::function<QPushButton*()> button;
    std::vector<std::string> rights;
    int expected;
  } cases[] = {
      {"mail OK", [&] { return CreateMailServerConfigForm(nullptr, &vcltest::app(), &ctx); },
       [] { return MailServerConfigForm; }, [] { return MailServerConfigForm->btnOK; }, {"SYS_SM_MAIL_OK"}, 1},
      {"mail cancel", [&] { return CreateMailServerConfigForm(nullptr, &vcltest::app(), &ctx); },
       [] { return MailServerConfigForm; }, [] { return MailServerConfigForm->btnCancel; }, {"SYS_SM_MAIL_OK"}, 0},
      {"SMS OK", [&] { return CreateSMSCenterConfigForm(nullptr, &vcltest::app(), &ctx); },
       [] { return SMSCenterConfigForm; }, [] { return SMSCenterConfigForm->btnOK; }, {"SYS_SM_SMS_OK"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the dialog opens, since OK is offered only with its right; the last part of the
    // test shows it hidden in both dialogs without any.
    ctx.rightIds = c.rights;
    // The step captures the case by reference, which holds because the dialog is opened and ended
    // within the same round of the loop.
    Steps press(c.form, {[&] { c.button()->click(); }});
    EXPECT_EQ(c.open(), c.expected);
  }
  ctx.rightIds = {};
  TMailServerConfigForm mail(nullptr, &ctx);
  TSMSCenterConfigForm sms(nullptr, &ctx);
  EXPECT_TRUE(mail.btnOK->isHidden());
  EXPECT_TRUE(sms.btnOK->isHidden());
  EXPECT_TRUE(mail.edtMailSrvAddr->text().isEmpty());
}

}  // namespace
