// The operator and operator-group forms offscreen, driven through their controls against the real
// hub and administration module; the rights tree through real mouse events on its check boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "plugins/host/langtext.h"
#include "plugins/host/rights_catalogue.h"
#include "plugins/admin/Addoperatorfrm.h"
#include "plugins/admin/Addoperatorgroupfrm.h"
#include "plugins/admin/Operatoraccesslistfrm.h"
#include "plugins/admin/Operatorfrm.h"
#include "plugins/admin/Operatorgroupfrm.h"
#include "plugins/admin/access_list_requests.h"
#include "plugins/admin/group_requests.h"
#include "plugins/admin/tests/settings_fixture.h"
#include "plugins/common/changed_meanwhile.h"
#include "plugins/host/hub_session.h"
#include "plugins/common/tests/scripted_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;

namespace {

using admin_test::Boxes;
using admin_test::Text;

// Runs `steps` once on the modal form that `find` gives, as soon as it is shown and idle, then
// cancels it.
template <class Form>
class WhileShown {
 public:
  // Build this before the call that opens the editor, since that call returns only once the dialog
  // has ended. The form does not exist yet at that point, so the constructor keeps a reference to
  // the global pointer and the timer reads it anew on each tick.
  WhileShown(Form*& pointer, std::function<void(Form&)> steps) : pointer_(pointer), steps_(std::move(steps)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      Form* form = pointer_;
      // An override cursor means that a request is still running, so the tick is skipped and the
      // next one, 20 ms later, looks again.
      if (ran_ || !form || !form->isVisible() || QApplication::overrideCursor()) return;
      // Set before the steps run: they process events themselves, so the timer can fire again
      // inside them and would otherwise start them a second time.
      ran_ = true;
      steps_(*form);
      // The pointer is read again here because the steps may have closed the form, as a completed
      // save does. A form still open is cancelled, or the modal call under test would not return.
      if (pointer_ && pointer_->isVisible()) pointer_->btnCancelClick();
    });
    // The ticks come from the event loop, so nothing happens until the dialog runs its own.
    timer_.start();
  }
  // Tests check this after the modal call: if the editor was not shown, the expectations inside
  // the steps were skipped, and without this check the test would pass.
  bool ran() const { return ran_; }

 private:
  // A reference to the global form pointer, not a copy of its value, which is normally null when
  // the helper is built.
  Form*& pointer_;
  std::function<void(Form&)> steps_;
  bool ran_ = false;
  QTimer timer_;
};

// A press and a release on the item's check box, as a person clicks it.
void ClickCheckBox(QTreeWidget* tree, QTreeWidgetItem* item) {
  // visualItemRect gives viewport coordinates and is of use only for an item that is laid out and
  // visible, so the item is scrolled into view and pending layout events are handled first.
  tree->scrollToItem(item);
  QApplication::processEvents();
  // The option describes the item as its delegate would paint it. Without HasCheckIndicator the
  // style reserves no place for the box, and the point computed below would miss it.
  QStyleOptionViewItem option;
  option.initFrom(tree->viewport());
  option.rect = tree->visualItemRect(item);
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  option.text = item->text(0);
  option.state |= QStyle::State_Enabled;
  const QPoint at = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree).center();
  QWidget* viewport = tree->viewport();
  const QPoint global = viewport->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  // The last two button arguments differ from the press: the left button caused the event, but
  // none is held any more.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
  QApplication::processEvents();
}

// A press and a release in the middle of the row's cell `column`.
void ClickCell(QTreeWidget* tree, QTreeWidgetItem* item, int column) {
  // Only the vertical centre of this rectangle is used; the horizontal position comes from the
  // column widths below.
  QRect cell = tree->visualItemRect(item);
  int left = 0;
  for (int c = 0; c < column; ++c) left += tree->columnWidth(c);
  // Middle of the column, moved by the horizontal scroll. With widths 100 and 80, column 1 and a
  // scroll of 30, x is 100 + 40 - 30 = 110. The sum runs over column numbers, so it holds while
  // the columns stand in their original order.
  const QPoint at(left + tree->columnWidth(column) / 2 - tree->horizontalScrollBar()->value(), cell.center().y());
  QWidget* viewport = tree->viewport();
  const QPoint global = viewport->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
  QApplication::processEvents();
}

// The map is keyed by node, so an id is found by walking through it. An unknown id gives null,
// which the click helpers would dereference, so pass only ids that are in the rights tree.
TTreeNode* NodeOf(const TNodeRightMap& map, const std::string& id) {
  for (const auto& [node, right] : map)
    if (right == id) return node;
  return nullptr;
}

// The ids come in catalogue order. One test compares them element by element with what the module
// returns, so the order matters as well as the set.
std::vector<std::string> AllRights() {
  std::vector<std::string> ids;
  for (int i = 0; i < kRightsCatalogueCount; ++i) ids.push_back(kRightsCatalogue[i].id);
  return ids;
}

// Fixture for the operator editor tests: a hub with an admin session in ctx, and helpers that
// prepare groups and accounts by direct requests, so that only the step under test goes through a
// form. Expected results are read back from the module or its database, not from the form alone.
class OperatorForms : public admin_test::SettingsHub {
 protected:
  void SetUp() override {
    SettingsHub::SetUp();
    useAdminSession(ctx);
    // The list forms are locals of the tests, which set these globals themselves; each test starts
    // with none.
    OperatorForm = nullptr;
    OperatorGroupForm = nullptr;
  }
  // The test body has ended by now and its list form with it, so a pointer left set would dangle
  // into the next test.
  void TearDown() override {
    OperatorForm = nullptr;
    OperatorGroupForm = nullptr;
    SettingsHub::TearDown();
  }

  std::string host() const { return "127.0.0.1"; }

  // A group with these rights; its id.
  int addGroup(const std::string& name, int type, const std::vector<std::string>& rights) {
    // The id starts at 0 and is filled in by the add request; the rights below and the caller both
    // use the new one.
    OperGroupData g{0, name, type, "Invented group"};
    EXPECT_EQ(addOperGroupRequest(host(), hub.port(), "admin", g), 1);
    std::vector<TGroupAuthItem> items;
    // Each right travels as its own pair of group id and right id.
    for (const std::string& r : rights) items.push_back({g.id, r});
    EXPECT_EQ(setOperGroupAuthRequest(host(), hub.port(), "admin", items), 1);
    return g.id;
  }
  // An operator of `group` (Base64 password); its id.
  int addUser(const std::string& login, const std::string& group, int strategy = 0) {
    // No rights go with this request: the group only limits what can be ticked, and a test that
    // needs the account to hold rights stores them separately.
    UserData u;
    u.loginName = login;
    u.fullName = "Invented Person";
    u.passwordAlgorithm = 1;
    u.password = "c2VjcmV0MQ==";
    u.groupName = group;
    u.accessStrategy = strategy;
    EXPECT_EQ(addOperatorRequest(host(), hub.port(), "admin", u), 1);
    return u.id;
  }
  // The rights in the order the module returns them. A failed query is reported without ending the
  // test, and the list is then whatever the request left in it.
  std::vector<std::string> rightsOf(const std::string& login) {
    std::vector<std::string> rights;
    EXPECT_EQ(queryOperatorAuthRequest(host(), hub.port(), login, rights), 1);
    return rights;
  }
  // The index into the list's records, which callers also use as the row of the view. It is -1 for
  // a login not listed, so check it before selecting.
  int rowOf(const TOperatorForm& list, const std::string& login) {
    for (size_t i = 0; i < list.operators.size(); ++i)
      if (list.operators[i].loginName == login) return static_cast<int>(i);
    return -1;
  }
  // Opens the editor of `login` from the list as Modify does and runs `steps` in it.
  void modifyOperator(TOperatorForm& list, const std::string& login, std::function<void(TAddOperatorForm&)> steps) {
    // The row is looked up on each call because an earlier step may have reloaded the list. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    const int row = rowOf(list, login);
    ASSERT_GE(row, 0);
    list.lvOperator->selectRow(row);
    // Set up before the click below, which blocks until the editor closes; the steps run inside
    // that click.
    WhileShown<TAddOperatorForm> run(AddOperatorForm, std::move(steps));
    list.btnModifyClick();
    EXPECT_TRUE(run.ran());
  }

  StandaloneContext ctx;
  // Collects the texts of message boxes until clear() and gives the queued answers. Answers must
  // be queued before the click that raises the question.
  Boxes boxes;
};

// Yes is answered to the question, so the refusal that follows is the built-in account's own and
// not the result of a No. The list and the stored row are then both checked to be unchanged.
TEST_F(OperatorForms, DeletingABuiltInAccountAsksFirstThenRefusesAndSendsNothing) {
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  const int row = rowOf(list, "admin");
  ASSERT_GE(row, 0);
  const size_t before = list.operators.size();
  list.lvOperator->selectRow(row);
  boxes.answer({vcl::IDYES});
  list.btnRemoveClick();
  // admin is logged in (the test's own session): the question names it.
  EXPECT_EQ(boxes.texts(),
            (std::vector<QString>{QString::fromStdString(LoadLangFormat(36018, "%s", "admin")), Text(20)}));
  EXPECT_EQ(list.operators.size(), before);
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_operator WHERE LOGINNAME = 'admin'"), 1);
}

// The question before a deletion names the operator when a list read then finds it logged in (also
// after the list shown was read); the deleted operator's session is marked so that its client learns
// that the account was removed.
TEST_F(OperatorForms, DeletingALoggedInOperatorNamesItInTheQuestion) {
  // Both accounts get an empty set of rights; only their login state differs in what follows.
  addOperator("nightowl", "owl-pw-1", {});
  addOperator("dayowl", "owl-pw-2", {});
  // The list is read before nightowl logs in, so its own rows cannot know of the session. The
  // question can name the operator only if the deletion reads the state again.
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  const LoginSession owl = logIn("nightowl", "owl-pw-1", 4100);
  useAdminSession(ctx);  // the form's requests act for admin again
  struct Case {
    const char* login;
    QString question;
  };
  const Case cases[] = {
      {"nightowl", QString::fromStdString(LoadLangFormat(36018, "%s", "nightowl"))},
      {"dayowl", Text(36014)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    // Looked up for each case, as the deletion before it has shifted the rows.
    const int row = rowOf(list, c.login);
    ASSERT_GE(row, 0);
    list.lvOperator->selectRow(row);
    boxes.clear();
    boxes.answer({vcl::IDYES});
    list.btnRemoveClick();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{c.question});
    EXPECT_EQ(rowOf(list, c.login), -1);
  }
  // The mark is read from the session's own row, found by the id that the login returned.
  EXPECT_EQ(hub.db().scalar("SELECT ENDED FROM t_onlineoperator WHERE ID = " + std::to_string(owl.operatorId)), "2");
}

// Each case breaks one rule and must raise exactly one box. The editor stays open after a refusal,
// so all the cases run in the same form, and the count of accounts at the end shows that none was
// stored.
TEST_F(OperatorForms, AccountChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    const char* login;
    const char* password;
    const char* confirm;
    unsigned text;
  };
  // The third case has two passwords of 7 bytes, so it passes the length rule and reaches the
  // comparison. The last login has 26 letters and 3 digits, 29 bytes, and gets the same text as
  // one that is too short.
  const Case cases[] = {
      {"abcd", "secret1", "secret1", 36147},           // login of 4 bytes
      {"nightowl", "abc12", "abc12", 36148},           // password of 5 bytes
      {"nightowl", "secret1", "Secret1", 36131},       // confirmation differs in case only
      {"abcdefghijklmnopqrstuvwxyz123", "secret1", "secret1", 36147},  // 29 bytes (typed past the box)
  };
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  const long accounts = hub.db().rowCount("SELECT ID FROM t_operator");
  WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
    for (const Case& c : cases) {
      boxes.clear();
      // setText cuts its text to the box's maximum length, so the limit is raised to 40 to let the
      // 29 bytes reach the check behind it.
      f.edtOperLoginName->setMaxLength(40);
      f.edtOperLoginName->setText(c.login);
      f.edtLoginPassword->setText(c.password);
      f.edtLoginPasswordConfirm->setText(c.confirm);
      f.btnOK->click();
      EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(c.text)}) << c.login << " " << c.password;
    }
  });
  list.btnAddClick();
  EXPECT_TRUE(run.ran());
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_operator"), accounts);
}

// Enter presses the OK of the page in front: on the information page it checks the account as the
// button does.
TEST_F(OperatorForms, EnterPressesTheOkOfThePageInFront) {
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  // Starts as null, so a page on which none of the three buttons is the default fails the
  // comparison below.
  QPushButton* defaults[3] = {};
  WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
    boxes.clear();
    f.edtOperLoginName->setFocus();
    // Four bytes are too short for a login, so the box with that refusal shows that Enter really
    // ran the account check.
    f.edtOperLoginName->setText("abcd");
    f.edtLoginPassword->setText("secret1");
    f.edtLoginPasswordConfirm->setText("secret1");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(f.edtOperLoginName, &enter);
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(36147)});
    for (int page = 0; page < 3; ++page) {
      f.PageControl->setCurrentIndex(page);
      for (QPushButton* b : {f.btnOK, f.btnOkAuth, f.btnOklist})
        if (b->isDefault()) defaults[page] = b;
    }
    // Compared inside the steps, because the buttons exist only as long as the editor does.
    EXPECT_EQ(defaults[0], f.btnOK);
    EXPECT_EQ(defaults[1], f.btnOkAuth);
    EXPECT_EQ(defaults[2], f.btnOklist);
  });
  list.btnAddClick();
  EXPECT_TRUE(run.ran());
}

// The password is followed from the form to the table: the editor sends an MD5 digest, the module
// stores a hash of it, and the list shows the algorithm by name.
TEST_F(OperatorForms, AnMd5OperatorIsStoredAsTheDigestWithoutKeyAndListed) {
  addGroup("night-crew", 1, {"SYS", "SYS_OM_MPW"});
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
    f.edtOperLoginName->setText("nightowl");
    f.edtFullName->setText("Robin Example");
    // The index of the algorithm is also the number stored: 2 here is the ALGOTYPE read back
    // below.
    f.cbAlgoType->setCurrentIndex(2);
    f.edtLoginPassword->setText("secret1");
    f.edtLoginPasswordConfirm->setText("secret1");
    // findText gives -1 for a group that is not offered, which would leave nothing chosen.
    f.cbOperGroup->setCurrentIndex(f.cbOperGroup->findText("night-crew"));
    f.btnOK->click();
    // The group's rights, ticked when the group was chosen, went with the account.
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9) + "\n" + Text(36307)});
    // The account is stored now, so its own OK is closed, while the rights page can still be saved
    // for it.
    EXPECT_FALSE(f.btnOK->isEnabled());
    EXPECT_TRUE(f.btnOkAuth->isEnabled());
    EXPECT_EQ(f.groupEdit->text(), "night-crew");
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  // The 16 digest bytes as 32 upper-case hex digits; the letter case matters for the search in the
  // stored value below.
  const std::string digest =
      QCryptographicHash::hash("secret1", QCryptographicHash::Md5).toHex().toUpper().toStdString();
  // The module keeps a salted hash of the digest the editor sent, never the digest itself.
  const std::string stored = hub.db().scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'nightowl'");
  // rfind with position 0 looks only at the start of the string, so this tests the prefix.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
  EXPECT_EQ(stored.find(digest), std::string::npos);
  EXPECT_EQ(hub.db().scalar("SELECT PWDFORM FROM t_operator WHERE LOGINNAME = 'nightowl'"), "1");
  EXPECT_EQ(hub.db().scalar("SELECT ALGOTYPE FROM t_operator WHERE LOGINNAME = 'nightowl'"), "2");
  // COALESCE turns a NULL key into an empty text, so either counts as no key.
  EXPECT_EQ(hub.db().scalar("SELECT COALESCE(KEYTEXT, '') FROM t_operator WHERE LOGINNAME = 'nightowl'"), "");
  const int row = rowOf(list, "nightowl");
  ASSERT_GE(row, 0);
  EXPECT_EQ(list.lvModel->cellText(row, 2), Text(36145));
  EXPECT_EQ(list.lblSum->text(), QString::number(list.operators.size()));
}

// A module that says "added" without the new id leaves nothing the editor could go on with: the
// add is reported failed, the rights stay closed and the list gets no row.
TEST_F(OperatorForms, AnAddAnsweredWithoutTheNewIdIsAFailure) {
  // Answers each request with result 1 and no id, a reply the real module is not made to give
  // here.
  qarv::plugin::test::ScriptedHub noId([](qarv::plugin::test::ScriptedHub::Session& s, const auto&) {
    auto w = qarv::plugin::test::replyWriter(100);
    w.addInt("retcode", 1);
    s.send(w);
  });
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  const std::size_t listed = list.operators.size();
  WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
    // Only the editor is turned to the scripted hub; the list behind it keeps the port of the real
    // one.
    f.hubPort = noId.port();
    f.edtOperLoginName->setText("idless");
    f.cbAlgoType->setCurrentIndex(2);
    f.edtLoginPassword->setText("secret1");
    f.edtLoginPasswordConfirm->setText("secret1");
    f.btnOK->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(36126)});
    // OK stays usable, since nothing was stored and the operator may try again.
    EXPECT_TRUE(f.btnOK->isEnabled());
    EXPECT_FALSE(f.btnRefreshAuth->isEnabled()) << "nothing stored to refresh from";
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(list.operators.size(), listed);
  EXPECT_EQ(rowOf(list, "idless"), -1);
}

// One OK on the account page stores the account, the rights as ticked and the access lists ticked;
// a part the module refuses is named, and nothing says the whole succeeded.
TEST_F(OperatorForms, OneOkStoresTheAccountItsRightsAndItsAccessLists) {
  // The group holds SYS_LOCK so that each case can take it away. Its absence from the stored
  // rights shows that the ticks of the form were saved and not simply the group's set.
  addGroup("desk-crew", 1, {"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_LOCK"});
  AccessList office{0, "Office LAN", "192.0.2.1", "192.0.2.254", 0, "Head office"};
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", office), 1);
  struct Case {
    const char* login;
    bool tickList;
    bool listsRefused;  // the access-list table is gone, so its store fails
    std::vector<QString> said;
  };
  // The box has a part for each thing stored. Without a ticked list the last part is missing; with
  // the lists refused, the first line names that failure and the rights are still reported as
  // stored.
  const std::vector<Case> cases = {
      {"deskowl1", true, false, {Text(9) + "\n" + Text(36307) + "\n" + Text(36141)}},
      {"deskowl2", false, false, {Text(9) + "\n" + Text(36307)}},
      {"deskowl3", true, true, {Text(36312) + "\n" + Text(36307)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    // With its table renamed, only the store of the access lists can fail, while the account and
    // its rights go through.
    if (c.listsRefused) hub.db().exec("RENAME TABLE t_operator_access TO t_operator_access_away");
    boxes.clear();
    TOperatorForm list(nullptr, &ctx);
    OperatorForm = &list;
    WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
      f.edtOperLoginName->setText(c.login);
      f.edtLoginPassword->setText("secret1");
      f.edtLoginPasswordConfirm->setText("secret1");
      f.cbOperGroup->setCurrentIndex(f.cbOperGroup->findText("desk-crew"));
      // The rights page: lock taken away; the access page: the office list ticked.
      f.PageControl->setCurrentIndex(1);
      QApplication::processEvents();
      ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_LOCK"));
      if (c.tickList) {
        f.PageControl->setCurrentIndex(2);
        QApplication::processEvents();
        // A failed ASSERT in the steps leaves only the steps; the helper then still cancels the
        // editor, so the modal call returns.
        ASSERT_EQ(f.lvAccess->topLevelItemCount(), 1);
        ClickCheckBox(f.lvAccess, f.lvAccess->topLevelItem(0));
      }
      // Back to the account page: its single OK has to store what was ticked on the other two
      // pages as well.
      f.PageControl->setCurrentIndex(0);
      f.btnOK->click();
      EXPECT_EQ(boxes.texts(), c.said);
    });
    list.btnAddClick();
    // Renamed back before the next ASSERT, which could end the test with the table still away, and
    // before the query below, which needs it.
    if (c.listsRefused) hub.db().exec("RENAME TABLE t_operator_access_away TO t_operator_access");
    ASSERT_TRUE(run.ran());
    EXPECT_EQ(rightsOf(c.login), (std::vector<std::string>{"SYS", "SYS_OM", "SYS_OM_MPW"}));
    const int id = std::stoi(hub.db().scalar(std::string("SELECT ID FROM t_operator WHERE LOGINNAME = '") + c.login + "'"));
    std::vector<int> assigned;
    ASSERT_EQ(queryOperatorAccessListRequest(host(), hub.port(), id, assigned), 1);
    // The list is expected only where it was ticked and its store was possible: deskowl1 has it,
    // deskowl2 and deskowl3 have none.
    EXPECT_EQ(assigned, c.tickList && !c.listsRefused ? std::vector<int>{office.id} : std::vector<int>{});
  }
}

// Two presses of OK in one editor. The first changes only the name and is saved; the second
// changes the algorithm without a password and is refused, so the table must show the new name
// beside the old password and algorithm.
TEST_F(OperatorForms, AModifyWithThePasswordUntouchedKeepsItAndANewAlgorithmAsksForIt) {
  addGroup("day-crew", 1, {"SYS"});
  addUser("dayowl", "day-crew");
  const std::string stored = hub.db().scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'dayowl'");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "dayowl", [&](TAddOperatorForm& f) {
    f.edtFullName->setText("Renamed Person");
    f.btnOK->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
    boxes.clear();
    f.cbAlgoType->setCurrentIndex(2);
    f.btnOK->click();
    // The text for a password that is too short: a stored password cannot be converted to another
    // algorithm, so a new one has to be typed.
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(36148)});
  });
  EXPECT_EQ(hub.db().scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'dayowl'"), stored);
  EXPECT_EQ(hub.db().scalar("SELECT ALGOTYPE FROM t_operator WHERE LOGINNAME = 'dayowl'"), "1");
  EXPECT_EQ(hub.db().scalar("SELECT FULLNAME FROM t_operator WHERE LOGINNAME = 'dayowl'"), "Renamed Person");
}

// The group grants one of the rights below SYS_OM_OPER and not the others, so a click on that
// parent shows which children the spread reaches. The account starts with no rights of its own,
// hence with nothing ticked.
TEST_F(OperatorForms, AClickSpreadsToGrantedChildrenAndAncestorsOnly) {
  addGroup("oper-adders", 1, {"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_ADD"});
  addUser("adderowl", "oper-adders");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "adderowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    const auto checked = [&](const char* id) { return RightsTreeView::IsNodeChecked(NodeOf(f.nodeRightMap, id)); };
    // The tree has a node for rights outside the group too, not just for the four granted; those
    // are the ones a click must leave alone.
    ASSERT_EQ(f.nodeRightMap.size(), 99u);
    ASSERT_FALSE(checked("SYS_OM_OPER"));
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OPER"));
    // SYS and SYS_OM have children that stay unticked, and yet count as checked here: a partly
    // ticked parent is a right that is held.
    for (const char* id : {"SYS_OM_OPER", "SYS_OM_OPER_ADD", "SYS_OM", "SYS"}) EXPECT_TRUE(checked(id)) << id;
    for (const char* id : {"SYS_OM_OPER_VIEW", "SYS_OM_OPER_MOD", "SYS_OM_OPER_DEL", "SYS_OM_OPER_FRESH"})
      EXPECT_FALSE(checked(id)) << id;
    EXPECT_TRUE(RightsTreeView::IsNodeChecked(f.TreeView1->topLevelItem(0)));
    // A right the group lacks cannot be checked by a click.
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OPER_DEL"));
    EXPECT_FALSE(checked("SYS_OM_OPER_DEL"));
    // Unchecking the only checked child takes its ancestors along.
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OPER"));
    // Nothing else below SYS_OM and SYS is ticked, so no child is left to hold them.
    for (const char* id : {"SYS_OM_OPER", "SYS_OM_OPER_ADD", "SYS_OM", "SYS"}) EXPECT_FALSE(checked(id)) << id;
    // The space bar toggles like a click and spreads the same way.
    f.TreeView1->setFocus();
    // The space bar acts on the current item, not on the one last clicked.
    f.TreeView1->setCurrentItem(NodeOf(f.nodeRightMap, "SYS_OM_OPER"));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(f.TreeView1, &space);
    for (const char* id : {"SYS_OM_OPER", "SYS_OM_OPER_ADD", "SYS_OM", "SYS"}) EXPECT_TRUE(checked(id)) << id;
    EXPECT_FALSE(checked("SYS_OM_OPER_MOD"));
  });
}

// A new operator can be stored from the rights page: its OK stores the account with the rights
// ticked there, the page names the group chosen, and the parents show whether all below is ticked.
TEST_F(OperatorForms, ANewOperatorIsStoredFromTheRightsPageWithItsGroupShown) {
  addGroup("tri-crew", 1, {"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_LOCK"});
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  WhileShown<TAddOperatorForm> run(AddOperatorForm, [&](TAddOperatorForm& f) {
    f.cbOperGroup->setCurrentIndex(f.cbOperGroup->findText("tri-crew"));
    f.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_EQ(f.groupEdit->text(), "tri-crew");
    EXPECT_TRUE(f.btnOkAuth->isEnabled());
    // Reads the raw state, because IsNodeChecked does not tell a partly ticked parent from a full
    // one.
    const auto state = [&](const char* id) { return NodeOf(f.nodeRightMap, id)->checkState(0); };
    QTreeWidgetItem* root = f.TreeView1->topLevelItem(0);
    // Every right the group grants is ticked; the grey ones outside it are not, so no parent above
    // them shows fully ticked.
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(state("SYS"), Qt::PartiallyChecked);
    EXPECT_EQ(state("SYS_OM"), Qt::PartiallyChecked);
    EXPECT_EQ(state("SYS_OM_MPW"), Qt::Checked);
    EXPECT_EQ(state("SYS_LOCK"), Qt::Checked);
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_LOCK"));
    EXPECT_EQ(state("SYS_LOCK"), Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    // SYS_OM_MPW is still ticked below it, so SYS does not go out with the lock.
    EXPECT_EQ(state("SYS"), Qt::PartiallyChecked);

    // The account's faults are shown on the account page.
    f.btnOkAuth->click();
    // No login has been typed yet, so the account check refuses it, although OK was pressed on the
    // rights page.
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(36147)});
    // The editor moves to the page where the fault can be put right.
    EXPECT_EQ(f.PageControl->currentIndex(), 0);
    EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_operator WHERE LOGINNAME = 'triowl'"), 0);

    boxes.clear();
    f.edtOperLoginName->setText("triowl");
    f.cbAlgoType->setCurrentIndex(2);
    f.edtLoginPassword->setText("secret1");
    f.edtLoginPasswordConfirm->setText("secret1");
    f.PageControl->setCurrentIndex(1);
    f.btnOkAuth->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9) + "\n" + Text(36307)});
    EXPECT_FALSE(f.btnOK->isEnabled());
    EXPECT_TRUE(f.btnRefreshAuth->isEnabled());
    EXPECT_EQ(f.groupEdit->text(), "tri-crew");
    // Everything is stored: the addition is done and the editor closes, so no second OK can say
    // "succeeded" again over nothing stored.
    EXPECT_EQ(f.ModalResult(), vcl::mrOk);
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  // The name is read through the account's group id, which shows that the choice made on the
  // account page was stored from the rights page.
  EXPECT_EQ(hub.db().scalar("SELECT g.NAME FROM t_operator o JOIN t_opergroup g ON g.ID = o.GROUPID"
                            " WHERE o.LOGINNAME = 'triowl'"),
            "tri-crew");
  EXPECT_EQ(rightsOf("triowl"), (std::vector<std::string>{"SYS", "SYS_OM", "SYS_OM_MPW"})) << "the lock taken away";
}

// The right is in the account's group, so the group does not stand in the way; only its absence
// from the logged-in operator's own rights makes it grey.
TEST_F(OperatorForms, ARightTheLoggedInOperatorLacksIsNotGrantable) {
  addGroup("wide-crew", 1, {"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_ADD", "SYS_OM_MPW"});
  addUser("lackowl", "wide-crew");
  // Taken out before the forms are built, so that they see the operator without it from the start.
  std::erase(ctx.rightIds, "SYS_OM_MPW");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "lackowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    TTreeNode* lacked = NodeOf(f.nodeRightMap, "SYS_OM_MPW");
    EXPECT_FALSE(RightsTreeView::IsGranted(lacked));
    EXPECT_TRUE(RightsTreeView::IsGranted(NodeOf(f.nodeRightMap, "SYS_OM_OPER_ADD")));
    ClickCheckBox(f.TreeView1, lacked);
    EXPECT_FALSE(RightsTreeView::IsNodeChecked(lacked));
    ClickCheckBox(f.TreeView1, f.TreeView1->topLevelItem(0));  // everything that may be granted
    EXPECT_FALSE(RightsTreeView::IsNodeChecked(lacked));
    f.btnOkAuth->click();
  });
  // The four rights are the group's five less the one that the logged-in operator lacks.
  EXPECT_EQ(rightsOf("lackowl"), (std::vector<std::string>{"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_ADD"}));
}

// A right held outside the group shows grey and ticked; a save would drop it (the system keeps a
// member's rights inside its group's), so OK names it first and No keeps everything.
TEST_F(OperatorForms, ARightHeldOutsideTheGroupIsNamedBeforeASaveDropsIt) {
  addGroup("narrow-crew", 1, {"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_OM_OPER"});
  const int id = addUser("heldowl", "narrow-crew");
  // Written straight into the table, because the rights must include some that the group lacks:
  // SYS_LOCK, DEV and DEV_REBOOT.
  for (const char* r : {"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_LOCK", "DEV", "DEV_REBOOT"})
    hub.db().exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(id) + ", '" + r + "')");
  const std::vector<std::string> held = rightsOf("heldowl");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  // Each of the three rights is named by its caption path on a line of its own. DEV is listed
  // beside DEV_REBOOT, since a parent is a right as well.
  const QString question = QString::fromStdString(LoadLangFormat(
      36313, "%s", ("\n" + RightCaptionPath("SYS_LOCK") + "\n" + RightCaptionPath("DEV") + "\n" +
                    RightCaptionPath("DEV_REBOOT")).c_str()));
  struct Case {
    int answer;
    bool fromRightsPage;
  } cases[] = {{vcl::IDNO, true}, {vcl::IDNO, false}, {vcl::IDYES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.answer << (c.fromRightsPage ? " rights page" : " account page"));
    modifyOperator(list, "heldowl", [&](TAddOperatorForm& f) {
      f.PageControl->setCurrentIndex(1);
      QApplication::processEvents();
      TTreeNode* lock = NodeOf(f.nodeRightMap, "SYS_LOCK");
      EXPECT_FALSE(RightsTreeView::IsGranted(lock));
      EXPECT_TRUE(RightsTreeView::IsNodeChecked(lock));
      // A granted right added beside them: the save is wanted, the grey ones go with it.
      ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OPER"));
      boxes.clear();
      boxes.answer({c.answer});
      if (c.fromRightsPage)
        f.btnOkAuth->click();
      else
        f.btnOK->click();
      ASSERT_FALSE(boxes.texts().empty());
      EXPECT_EQ(boxes.texts()[0], question);
      // After No there is no second box: no success is reported, nor a failure.
      if (c.answer == vcl::IDNO) EXPECT_EQ(boxes.texts().size(), 1u);
      f.btnCancelAuth->click();
    });
    if (c.answer == vcl::IDNO) EXPECT_EQ(rightsOf("heldowl"), held) << "nothing sent on No";
  }
  std::vector<std::string> kept = rightsOf("heldowl");
  // Sorted because only the set matters here: the three rights held inside the group, and
  // SYS_OM_OPER ticked in the editor.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_OM_OPER"}));
}

// The group grants the whole catalogue, so a click on the top item ticks every right, and one OK
// must store them all.
TEST_F(OperatorForms, AllRightsGoOutInOneRequestAndAChangeBackIsSentToo) {
  addGroup("everything", 0, AllRights());
  addUser("allowl", "everything");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  const std::vector<std::string> a = {"SYS", "SYS_OM", "SYS_OM_MPW"};
  modifyOperator(list, "allowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    ClickCheckBox(f.TreeView1, f.TreeView1->topLevelItem(0));
    f.btnOkAuth->click();
    EXPECT_EQ(rightsOf("allowl"), AllRights());
    // A, then B, then back to A: each OK is sent.
    ClickCheckBox(f.TreeView1, f.TreeView1->topLevelItem(0));
    // The second click on the top item has cleared the tree. This one ticks SYS_OM_MPW and,
    // through the spread, its ancestors SYS and SYS_OM, which makes the set of three.
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_MPW"));
    f.btnOkAuth->click();
    EXPECT_EQ(rightsOf("allowl"), a);
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_LOCK"));
    f.btnOkAuth->click();
    EXPECT_EQ(rightsOf("allowl"), (std::vector<std::string>{"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_LOCK"}));
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_LOCK"));
    f.btnOkAuth->click();
  });
  const QString done = Text(9) + "\n" + Text(36307);
  // Four presses of OK, four reports. The last matters most: its set equals one saved before, and
  // an editor comparing with an outdated copy could take it for unchanged.
  EXPECT_EQ(boxes.texts(), (std::vector<QString>{done, done, done, done}));
  EXPECT_EQ(rightsOf("allowl"), a);
}

TEST_F(OperatorForms, TheEntryFormRefusesBadNamesAndAddressesInDecimalOrder) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    unsigned text;
  };
  // Each row breaks one rule. In the fifth, 010 read as ten lies above 9, so the range is refused;
  // read as octal it would be 8, below 9, and the range would pass.
  const Case cases[] = {
      {"  ", "10.0.0.1", "10.0.0.9", 36136},         // blanks only
      {"branch", "10.20.30", "10.0.0.9", 36138},     // three groups
      {"branch", "10.0.0.9", "10.0.0.1", 36139},     // end before start
      {"branch", "10.0.0.1 ", "10.0.0.9", 36138},    // trailing blank
      {"branch", "010.0.0.1", "9.0.0.1", 36139},     // 010 is ten, not eight
      {"branch", "2001:db8::g", "2001:db8::9", 36138},  // no hex digit
      {"branch", "2001:db8::1", "10.0.0.9", 36149},     // two families
      {"branch", "2001:db8::9", "2001:db8::1", 36139},  // end before start
  };
  addGroup("list-crew", 0, {"SYS"});
  addUser("listowl", "list-crew");
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "listowl", [&](TAddOperatorForm& f) {
    // The entry form is not given the editor, yet what it accepts appears in the editor's
    // accessLists, so it has to be used while an editor is open.
    TOperatorAccessListForm entry(nullptr);
    for (const Case& c : cases) {
      boxes.clear();
      entry.edtName->setText(c.name);
      entry.edtStartIp->setText(c.start);
      entry.edtEndIp->setText(c.end);
      entry.btnOKClick();
      EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(c.text)}) << c.start << " " << c.end;
    }
    // None of the refused entries has reached the editor.
    EXPECT_TRUE(f.accessLists.empty());
    // An IPv6 range of the longest spelling is taken whole.
    entry.edtName->setText("v6 branch");
    entry.edtStartIp->setText("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.0");
    // Six groups of four digits with their colons are 30 characters and the dotted part is 15, so
    // 45 in all; a shorter limit in the box or the column would cut the end.
    entry.edtEndIp->setText("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255");
    entry.btnOKClick();
    ASSERT_EQ(f.accessLists.size(), 1u);
  });
  EXPECT_EQ(hub.db().scalar("SELECT ENDIP FROM t_access_list"), "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255");
}

// The list is assigned by request first, so there is something to take away. An OK with nothing
// ticked must then be sent as an empty set and not be passed over as nothing to save.
TEST_F(OperatorForms, OkWithEveryListUncheckedTakesAllListsAway) {
  addGroup("lan-crew", 0, {"SYS"});
  const int id = addUser("lanowl", "lan-crew");
  AccessList office{0, "Office LAN", "192.0.2.1", "192.0.2.254", 0, "Head office"};
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", office), 1);
  ASSERT_EQ(setOperatorAccessListRequest(host(), hub.port(), "admin", id, {office.id}), 1);
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "lanowl", [&](TAddOperatorForm& f) {
    ASSERT_EQ(f.lvAccess->topLevelItemCount(), 1);
    QTreeWidgetItem* row = f.lvAccess->topLevelItem(0);
    // The editor opened with the stored assignment ticked, so the click below clears it.
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    f.PageControl->setCurrentIndex(2);
    QApplication::processEvents();
    ClickCheckBox(f.lvAccess, row);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    f.btnOklist->click();
  });
  // Clearing the lists is reported like any other change of them.
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9) + "\n" + Text(36141)});
  std::vector<int> assigned;
  ASSERT_EQ(queryOperatorAccessListRequest(host(), hub.port(), id, assigned), 1);
  EXPECT_TRUE(assigned.empty());
}

// The operator is stored with strategy 0 and the only list has type 1, so the two do not match and
// a tick on that list must be undone.
TEST_F(OperatorForms, AListOfTheOtherTypeNeverStaysChecked) {
  addGroup("deny-crew", 0, {"SYS"});
  addUser("denyowl", "deny-crew", 0);
  AccessList guest{0, "Guest Wi-Fi", "203.0.113.1", "203.0.113.200", 1, ""};
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", guest), 1);
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "denyowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(2);
    QApplication::processEvents();
    ASSERT_EQ(f.lvAccess->topLevelItemCount(), 1);
    QTreeWidgetItem* row = f.lvAccess->topLevelItem(0);
    ClickCheckBox(f.lvAccess, row);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    // Sets the state without a mouse event, so the rule must also hold for changes that do not
    // come from a click.
    row->setCheckState(0, Qt::Checked);  // as the space bar does
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
  });
}

// The current row and the clicked row are made to differ: the first is current, the delete cell of
// the second is clicked, and the first must be the one left.
TEST_F(OperatorForms, DeleteActsOnTheRowWhoseCellWasClicked) {
  addGroup("cell-crew", 0, {"SYS"});
  addUser("cellowl", "cell-crew");
  AccessList first{0, "First range", "192.0.2.1", "192.0.2.9", 0, ""};
  AccessList second{0, "Second range", "192.0.2.10", "192.0.2.19", 0, ""};
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", first), 1);
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", second), 1);
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "cellowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(2);
    QApplication::processEvents();
    ASSERT_EQ(f.lvAccess->topLevelItemCount(), 2);
    f.lvAccess->setCurrentItem(f.lvAccess->topLevelItem(0));
    boxes.answer({vcl::IDYES});
    // Column 7 is the cell that deletes its row; the question it raises is answered by the Yes
    // queued above.
    ClickCell(f.lvAccess, f.lvAccess->topLevelItem(1), 7);
    ASSERT_EQ(f.lvAccess->topLevelItemCount(), 1);
    EXPECT_EQ(f.lvAccess->topLevelItem(0)->text(1), "First range");
    EXPECT_EQ(f.lblSum->text(), "1");
  });
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(36142)});
  std::vector<AccessList> left;
  // Read from the module again, since the row missing from the view does not show that the stored
  // list is gone.
  ASSERT_EQ(queryAllAccessListRequest(host(), hub.port(), left), 1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "First range");
}

// A Refresh of the access lists while the server is stopped keeps the rows and their checks and says
// why; with the server back, the next one reads the lists anew.
TEST_F(OperatorForms, AnAccessListRefreshThatCannotReadKeepsTheRowsAndSaysWhy) {
  addGroup("gate-crew", 0, {"SYS"});
  const int owl = addUser("gateowl", "gate-crew");
  AccessList first{0, "First range", "192.0.2.1", "192.0.2.9", 0, ""};
  AccessList second{0, "Second range", "192.0.2.10", "192.0.2.19", 0, ""};
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", first), 1);
  ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", second), 1);
  std::vector<AccessList> stored;
  ASSERT_EQ(queryAllAccessListRequest(host(), hub.port(), stored), 1);
  // Found by name in what the module returns, to assign the list by its stored id.
  const auto held = std::find_if(stored.begin(), stored.end(), [](const AccessList& l) { return l.name == "First range"; });
  ASSERT_NE(held, stored.end());
  ASSERT_EQ(setOperatorAccessListRequest(host(), hub.port(), "admin", owl, {held->id}), 1);
  // Joins the names of the ticked rows without a separator, so a comparison with one name fails if
  // a second row is ticked as well.
  auto checked = [](const TAddOperatorForm& f) {
    std::string names;
    for (int r = 0; r < f.lvAccess->topLevelItemCount(); ++r)
      if (f.lvAccess->topLevelItem(r)->checkState(0) == Qt::Checked) names += f.lvAccess->topLevelItem(r)->text(1).toStdString();
    return names;
  };
  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  modifyOperator(list, "gateowl", [&](TAddOperatorForm& f) {
    f.PageControl->setCurrentIndex(2);
    QApplication::processEvents();
    ASSERT_EQ(f.lvAccess->topLevelItemCount(), 2);
    ASSERT_EQ(checked(f), "First range");
    const int hubPort = f.hubPort;
    {
      // Gives a port on which nothing listens, so the refresh cannot connect. Its block ends
      // before the real port is put back.
      qarv::test::ClosedTcpPort stopped;
      f.hubPort = stopped.port();
      boxes.clear();
      f.btnRefresh->click();
    }
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(63560)});
    EXPECT_EQ(f.lvAccess->topLevelItemCount(), 2);
    EXPECT_EQ(f.lblSum->text(), "2");
    EXPECT_EQ(checked(f), "First range");
    f.hubPort = hubPort;
    // Added behind the editor's back: the third row can appear only if the refresh really reads
    // the lists again.
    AccessList third{0, "Third range", "192.0.2.20", "192.0.2.29", 0, ""};
    ASSERT_EQ(addAccessListRequest(host(), hub.port(), "admin", third), 1);
    boxes.clear();
    f.btnRefresh->click();
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(f.lvAccess->topLevelItemCount(), 3);
    // The new reading replaced the rows, and the tick on the first one was carried over.
    EXPECT_EQ(checked(f), "First range");
  });
}

// Adds to the operator fixture what the group editor needs: default rights for type 1, and lookups
// of groups in the list and on the server.
class GroupForms : public OperatorForms {
 protected:
  void SetUp() override {
    OperatorForms::SetUp();
    // Indexed by group type; the tests that add a group choose type 1 to get these three rights.
    ctx.defaultRights[1] = {"SYS", "SYS_OM", "SYS_OM_MPW"};
  }
  // The index in the list's records, also used as the view's row; -1 if the name is not listed.
  int groupRow(const TOperatorGroupForm& list, const std::string& name) {
    for (size_t i = 0; i < list.groups.size(); ++i)
      if (list.groups[i].name == name) return static_cast<int>(i);
    return -1;
  }
  std::vector<OperGroupData> serverGroups() {
    std::vector<OperGroupData> groups;
    EXPECT_EQ(queryAllOperGroupRequest(host(), hub.port(), groups), 1);
    return groups;
  }
};

// The rights can be stored only after the add has returned the new group's id, so they are queried
// by the id that the list holds. The name is typed with blanks around it and is stored without
// them.
TEST_F(GroupForms, AnAddedGroupGetsItsTypesDefaultRightsByItsNewId) {
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    f.edtGroupName->setText(" ops ");
    // The index chosen is the type stored: 1 selects defaultRights[1] and is the AUTHORITYTYPE
    // read back below.
    f.cmbManageAuth->setCurrentIndex(1);
    f.btnOk->click();
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  const int row = groupRow(list, "ops");
  ASSERT_GE(row, 0);
  EXPECT_EQ(list.lvModel->cellText(row, 1), Text(36403));
  std::vector<std::string> rights;
  ASSERT_EQ(queryOperGroupAuthRequest(host(), hub.port(), list.groups[row].id, rights), 1);
  EXPECT_EQ(rights, ctx.defaultRights[1]);
  EXPECT_EQ(hub.db().scalar("SELECT AUTHORITYTYPE FROM t_opergroup WHERE NAME = 'ops'"), "1");
}

// The defaults of type 1 are three rights. With SYS_OM_MPW taken from the logged-in operator, the
// editor shows it grey and unticked, and the other two are stored.
TEST_F(GroupForms, AnAddLeavesOutTheDefaultRightsTheLoggedInOperatorLacks) {
  std::erase(ctx.rightIds, "SYS_OM_MPW");
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    f.edtGroupName->setText("lean-crew");
    f.cmbManageAuth->setCurrentIndex(1);
    TTreeNode* lacked = NodeOf(f.nodeRightMap, "SYS_OM_MPW");
    EXPECT_FALSE(RightsTreeView::IsGranted(lacked));
    EXPECT_FALSE(RightsTreeView::IsNodeChecked(lacked));
    f.btnOk->click();
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  const int row = groupRow(list, "lean-crew");
  ASSERT_GE(row, 0);
  std::vector<std::string> rights;
  ASSERT_EQ(queryOperGroupAuthRequest(host(), hub.port(), list.groups[row].id, rights), 1);
  EXPECT_EQ(rights, (std::vector<std::string>{"SYS", "SYS_OM"}));
}

// The list was loaded before the name was taken, so the form cannot know of it and the refusal has
// to come from the server. The editor stays open and the list gets no row.
TEST_F(GroupForms, ANameTakenOnTheServerFailsWithoutARow) {
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  addGroup("late-crew", 1, {"SYS"});  // added after the list was loaded
  const size_t before = list.groups.size();
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    f.edtGroupName->setText("late-crew");
    f.cmbManageAuth->setCurrentIndex(1);
    f.btnOk->click();
    EXPECT_TRUE(f.isVisible());
  });
  list.btnAddClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(8)});
  EXPECT_EQ(list.groups.size(), before);
  EXPECT_EQ(list.lvModel->itemCount(), static_cast<int>(before));
}

// Only the description changes. The single box shows that no question about the rights came first,
// unlike a save that does change them.
TEST_F(GroupForms, AModifyWithTheRightsUnchangedAsksNothingAndKeepsThem) {
  const std::vector<std::string> rights = {"SYS", "SYS_OM", "SYS_OM_OL", "SYS_OM_OL_VIEW"};
  addGroup("watchers", 2, rights);
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  const int row = groupRow(list, "watchers");
  ASSERT_GE(row, 0);
  list.ListView1->selectRow(row);
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    // The name of an existing group cannot be edited, and its type is shown as stored.
    EXPECT_FALSE(f.edtGroupName->isEnabled());
    EXPECT_EQ(f.cmbManageAuth->currentIndex(), 2);
    f.memDescribe->setPlainText("Watch the online operators");
    f.btnOk->click();
  });
  list.btnModifyClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  EXPECT_EQ(list.lvModel->cellText(row, 2), "Watch the online operators");
  std::vector<std::string> stored;
  ASSERT_EQ(queryOperGroupAuthRequest(host(), hub.port(), list.groups[row].id, stored), 1);
  EXPECT_EQ(stored, rights);
}

// While an editor is open on an operator or a group, another operator saves a change of it; the
// editor's OK is then refused naming that operator and the time, and the other change stays.
TEST_F(GroupForms, AnEditorsSaveOfWhatAnotherOperatorChangedMeanwhileIsRefusedNamingWhoAndWhen) {
  const int group = addGroup("swing-crew", 1, {"SYS"});
  addUser("swingowl", "swing-crew");
  // Given the same rights as the admin session, so that its saves are not refused for want of a
  // right.
  addOperator("field.example", "Field-pass-31", ctx.rightIds);
  const LoginSession field = logIn("field.example", "Field-pass-31", 4021);
  // The login before this was another operator's, so the forms' session is set back to admin's.
  qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);
  // The other operator's save, in its own session, of the record as it is now.
  auto asField = [&](const std::function<int()> save) {
    qarv::plugin::SetHubSessionSecret(nullptr, field.secret);
    const int result = save();
    // Put back before returning: the editor's OK comes next and must go out in admin's session, or
    // it would not be a save by someone else.
    qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);
    return result;
  };
  // Reads the time of the last change from the table, so call it only after the other operator's
  // save; earlier it would give the time before that.
  auto who = [&](const std::string& table, int id) {
    return qarv::plugin::ChangedMeanwhileText(
        {"field.example",
         std::stoi(hub.db().scalar("SELECT MODIFYTIME FROM " + table + " WHERE ID = " + std::to_string(id)))});
  };
  {
    TOperatorForm list(nullptr, &ctx);
    OperatorForm = &list;
    // A copy of the record as the list read it, before either save, so the other operator starts
    // from the same state as the editor.
    UserData listed = list.operators.at(static_cast<size_t>(rowOf(list, "swingowl")));
    modifyOperator(list, "swingowl", [&](TAddOperatorForm& f) {
      UserData theirs = listed;
      theirs.fullName = "Their Person";
      // Saved while the editor is already open, which makes the editor's record outdated.
      ASSERT_EQ(asField([&] { return modifyOperatorRequest(host(), hub.port(), "field.example", theirs); }), 1);
      f.edtFullName->setText("My Person");
      f.btnOK->click();
      EXPECT_EQ(boxes.texts(), std::vector<QString>{QString::fromStdString(who("t_operator", listed.id))});
    });
    EXPECT_EQ(hub.db().scalar("SELECT FULLNAME FROM t_operator WHERE ID = " + std::to_string(listed.id)),
              "Their Person");
    // The list shows theirs now, and a new editor saves over it.
    EXPECT_EQ(list.operators.at(static_cast<size_t>(rowOf(list, "swingowl"))).fullName, "Their Person");
    boxes.clear();
    modifyOperator(list, "swingowl", [&](TAddOperatorForm& f) {
      f.edtFullName->setText("My Person");
      f.btnOK->click();
    });
    EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
    // Cleared here because the list ends with this block, while the test goes on with the group
    // forms.
    OperatorForm = nullptr;
  }
  boxes.clear();
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  const int row = groupRow(list, "swing-crew");
  ASSERT_GE(row, 0);
  // A copy taken before the editor opens; the other operator changes and saves this one, not the
  // list's own record.
  OperGroupData theirs = list.groups[static_cast<size_t>(row)];
  list.ListView1->selectRow(row);
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    theirs.description = "Their description";
    ASSERT_EQ(asField([&] { return modifyOperGroupRequest(host(), hub.port(), "field.example", theirs); }), 1);
    f.memDescribe->setPlainText("My description");
    f.btnOk->click();
  });
  list.btnModifyClick();
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(boxes.texts(), std::vector<QString>{QString::fromStdString(who("t_opergroup", group))});
  EXPECT_EQ(hub.db().scalar("SELECT DESCRIPTION FROM t_opergroup WHERE ID = " + std::to_string(group)),
            "Their description");
  // After the refusal the list has read the group again and shows the other operator's text.
  EXPECT_EQ(list.groups.at(static_cast<size_t>(groupRow(list, "swing-crew"))).description, "Their description");
}

// An operator without SYS_OM_MPW edits a group that holds it: the right shows grey and ticked and
// goes as the group holds it, so an unchanged group saves without a question, a right added keeps
// it, and a set the hub refuses leaves the group's description and rights as they were.
TEST_F(GroupForms, ARightTheEditorCannotGiveGoesAsTheGroupHoldsItAndASaveIsWholeOrNothing) {
  const std::vector<std::string> rights = {"SYS", "SYS_OM", "SYS_OM_OL", "SYS_OM_OL_VIEW", "SYS_OM_MPW"};
  const int group = addGroup("mixed-crew", 1, rights);
  // The second operator has everything admin has except SYS_OM_MPW. From here on the forms and
  // their requests act for that operator, by name, rights and session.
  std::vector<std::string> fieldRights = ctx.rightIds;
  std::erase(fieldRights, "SYS_OM_MPW");
  addOperator("field.example", "Field-pass-31", fieldRights);
  const LoginSession field = logIn("field.example", "Field-pass-31", 4021);
  ctx.loginName = "field.example";
  ctx.rightIds = fieldRights;
  qarv::plugin::SetHubSessionSecret(&ctx, field.secret);
  // Sorted, as only the set of rights matters in the comparisons below.
  const auto stored = [&] {
    std::vector<std::string> now;
    EXPECT_EQ(queryOperGroupAuthRequest(host(), hub.port(), group, now), 1);
    std::sort(now.begin(), now.end());
    return now;
  };
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto description = [&] {
    return hub.db().scalar("SELECT DESCRIPTION FROM t_opergroup WHERE ID = " + std::to_string(group));
  };
  // Opens the group through a list built anew, so each edit starts from what the module holds at
  // that moment, and checks each time that the lacked right is grey and ticked.
  const auto edit = [&](const std::function<void(TAddOperatorGroupForm&)>& steps) {
    TOperatorGroupForm list(nullptr, &ctx);
    OperatorGroupForm = &list;
    const int row = groupRow(list, "mixed-crew");
    ASSERT_GE(row, 0);
    list.ListView1->selectRow(row);
    WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
      TTreeNode* lacked = NodeOf(f.nodeRightMap, "SYS_OM_MPW");
      EXPECT_FALSE(RightsTreeView::IsGranted(lacked));
      EXPECT_TRUE(RightsTreeView::IsNodeChecked(lacked));
      steps(f);
    });
    list.btnModifyClick();
    EXPECT_TRUE(run.ran());
    OperatorGroupForm = nullptr;
  };

  edit([&](TAddOperatorGroupForm& f) {
    f.memDescribe->setPlainText("Same rights");
    f.btnOk->click();
  });
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)}) << "no question: the rights are as they were";
  EXPECT_EQ(description(), "Same rights");
  EXPECT_EQ(stored(), sorted(rights));

  boxes.clear();
  // A change to the rights raises a question first, so an answer has to be queued, unlike for the
  // save above.
  boxes.answer({vcl::IDYES});
  edit([&](TAddOperatorGroupForm& f) {
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OL_KICK"));
    f.btnOk->click();
  });
  EXPECT_EQ(boxes.texts(), (std::vector<QString>{Text(36513), Text(9)}));
  std::vector<std::string> grown = rights;
  grown.push_back("SYS_OM_OL_KICK");
  EXPECT_EQ(stored(), sorted(grown));

  // A member who holds SYS_OM_MPW is out of this operator's reach: taking a right it holds from the
  // group is refused, and the description sent with it goes back.
  {
    // Admin has to prepare the member, as the second operator lacks SYS_OM_MPW and could not give
    // it.
    qarv::plugin::SetHubSessionSecret(nullptr, admin.secret);
    addUser("strongowl", "mixed-crew");
    std::vector<TOperAuthItem> items;
    const int strong = std::stoi(hub.db().scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'strongowl'"));
    for (const char* r : {"SYS_OM_OL_VIEW", "SYS_OM_MPW"}) items.push_back({strong, r});
    ASSERT_EQ(setOperatorAuthRequest(host(), hub.port(), "admin", items), 1);
    // Back to the second operator before the next edit, whose refusal depends on who is asking.
    qarv::plugin::SetHubSessionSecret(&ctx, field.secret);
  }
  boxes.clear();
  boxes.answer({vcl::IDYES});
  edit([&](TAddOperatorGroupForm& f) {
    f.memDescribe->setPlainText("Half a save");
    // strongowl holds this right, so taking it from the group would change that member too.
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM_OL_VIEW"));
    f.btnOk->click();
    EXPECT_TRUE(f.isVisible());
  });
  EXPECT_EQ(boxes.texts(), (std::vector<QString>{Text(36513), Text(8)}));
  // The text of the last complete save, not "Half a save": the refused rights took the description
  // back with them.
  EXPECT_EQ(description(), "Same rights");
  EXPECT_EQ(stored(), sorted(grown));
  // The editor that put it back reads it anew: another save is no change made meanwhile.
  boxes.clear();
  edit([&](TAddOperatorGroupForm& f) {
    f.memDescribe->setPlainText("After");
    f.btnOk->click();
  });
  EXPECT_EQ(boxes.texts(), std::vector<QString>{Text(9)});
  EXPECT_EQ(description(), "After");
}

// The name contains "%-c", which a printf-style format reads as a conversion. It must therefore go
// into the question as an argument and not become part of the format.
TEST_F(GroupForms, DeletingAGroupFillsOnlyTheNameIntoTheQuestion) {
  addGroup("100%-crew", 1, {"SYS"});
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  const int row = groupRow(list, "100%-crew");
  ASSERT_GE(row, 0);
  list.ListView1->selectRow(row);
  boxes.answer({vcl::IDYES});
  list.btnRemoveClick();
  ASSERT_EQ(boxes.texts().size(), 1u);
  EXPECT_TRUE(boxes.texts()[0].contains("\"100%-crew\"")) << boxes.texts()[0].toStdString();
  EXPECT_EQ(groupRow(list, "100%-crew"), -1);
  const auto groups = serverGroups();
  EXPECT_TRUE(std::none_of(groups.begin(), groups.end(), [](const OperGroupData& g) { return g.name == "100%-crew"; }));
}

// The two editors show one tri-state over the same rights: a parent is fully ticked only over
// children that all are, grey ones included, and a click on a partly ticked parent whose granted
// rights are all ticked takes it away.
TEST_F(GroupForms, BothEditorsShowTheSameTriStateOverTheSameRights) {
  const std::vector<std::string> held = {"SYS", "SYS_OM", "SYS_OM_MPW", "SYS_LOCK"};
  addGroup("tri-state", 1, held);
  const int owl = addUser("triowl2", "tri-state");
  std::vector<TOperAuthItem> items;
  for (const std::string& r : held) items.push_back({owl, r});
  ASSERT_EQ(setOperatorAuthRequest(host(), hub.port(), "admin", items), 1);
  // The operator editor greys what the group lacks; the group editor what the logged-in operator
  // lacks: the same rights grey in both.
  ctx.rightIds = held;
  // Makes the logged-in operator's rights wider than the group's. The group editor would show
  // these four as grantable, so they are greyed by hand there.
  ctx.rightIds.insert(ctx.rightIds.end(), {"SYS_OM_OPER", "SYS_OM_OPER_MOD", "SYS_OM_GRP", "SYS_OM_GRP_MOD"});
  // The raw state of each node in the tree's own order, so two trees built alike can be compared
  // position by position.
  const auto states = [](const RightsTreeView& tree) {
    std::vector<int> out;
    for (TTreeNode* node : tree.Nodes()) out.push_back(node->checkState(0));
    return out;
  };
  std::vector<int> inOperatorEditor, inGroupEditor;
  {
    TOperatorForm list(nullptr, &ctx);
    OperatorForm = &list;
    // The states are read just after opening; the helper then cancels, and nothing is saved.
    modifyOperator(list, "triowl2", [&](TAddOperatorForm& f) { inOperatorEditor = states(*f.TreeView1); });
    OperatorForm = nullptr;
  }
  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  list.ListView1->selectRow(groupRow(list, "tri-state"));
  WhileShown<TAddOperatorGroupForm> run(AddOperatorGroupForm, [&](TAddOperatorGroupForm& f) {
    // The group editor greys only what the logged-in operator lacks: make the same rights grey.
    for (auto& [node, id] : f.nodeRightMap)
      if (!RightInList(held, id)) f.TreeView1->SetNodeGranted(node, false);
    // The states of the parents depend on their children, so they are worked out again after the
    // change of what is granted.
    f.TreeView1->ShowPartialParents();
    // Taken before the clicks below, which would change what is compared.
    inGroupEditor = states(*f.TreeView1);
    const auto state = [&](const char* id) { return NodeOf(f.nodeRightMap, id)->checkState(0); };
    struct Expect {
      const char* id;
      Qt::CheckState state;
    };
    for (const Expect& e : {Expect{"SYS", Qt::PartiallyChecked}, Expect{"SYS_OM", Qt::PartiallyChecked},
                            Expect{"SYS_OM_MPW", Qt::Checked}, Expect{"SYS_LOCK", Qt::Checked},
                            Expect{"SYS_SM", Qt::Unchecked}})
      EXPECT_EQ(state(e.id), e.state) << e.id;
    EXPECT_EQ(f.TreeView1->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
    // Every granted right below SYS_OM is ticked already: a click takes it away, the next gives it back.
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM"));
    EXPECT_EQ(state("SYS_OM"), Qt::Unchecked);
    EXPECT_EQ(state("SYS_OM_MPW"), Qt::Unchecked);
    EXPECT_EQ(state("SYS"), Qt::PartiallyChecked) << "SYS_LOCK still ticked";
    ClickCheckBox(f.TreeView1, NodeOf(f.nodeRightMap, "SYS_OM"));
    EXPECT_EQ(state("SYS_OM"), Qt::PartiallyChecked);
    EXPECT_EQ(state("SYS_OM_MPW"), Qt::Checked);
    EXPECT_EQ(state("SYS_OM_OPER"), Qt::Unchecked) << "grey: never ticked by a spread";
  });
  list.btnModifyClick();
  ASSERT_TRUE(run.ran());
  // Two empty lists would be equal, so first make sure that the first editor was really read.
  ASSERT_FALSE(inOperatorEditor.empty());
  EXPECT_EQ(inOperatorEditor, inGroupEditor);
}

}  // namespace
