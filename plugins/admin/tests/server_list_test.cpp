// The login form's server list kept in step with the server-list editor: every change the editor
// stores reaches the open form as message 1224, and the form then lists what the file holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/serverlist_gui/Servernamesettingfrm.h"
#include "platform/serverlist_gui/server_list.h"
#include "platform/toolbelt/profile.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/admin/login_history.h"
#include "plugins/admin/rights_tree.h"
#include "plugins/common/form_export.h"
#include "tests/support/testenv.h"

using namespace qarv::serverlist;
using namespace qarv::admin;

namespace {

namespace fs = std::filesystem;

// Each test starts from its own temporary tree holding three servers and runs with bin as the
// working directory, because the tests, and the forms opened in them, name the file as
// ../conf/login.ini. A test may rewrite the list freely: TearDown removes the tree and the next
// SetUp builds another.
class ServerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcltest::app();
    dir = qarv::test::makeTempDir("loginform");
    for (const char* sub : {"bin", "conf", "images"}) fs::create_directories(dir + "/" + sub);
    fs::copy_file(qarv::test::sourceDir() + "/images/login_enu.bmp", dir + "/images/login_enu.bmp");
    // Entries and ServerID count from 1 while the combo box counts from 0, so ID=2 preselects Test
    // Lab at index 1.
    std::ofstream(dir + "/conf/login.ini") << "[SrvAmount]\nCount=3\n"
                                              "[Server1]\nName=Head Office\nIP=192.0.2.10\nPort=3030\n"
                                              "[Server2]\nName=Test Lab\nIP=198.51.100.7\nPort=3031\n"
                                              "[Server3]\nName=Branch North\nIP=203.0.113.5\nPort=3030\n"
                                              "[ServerID]\nID=2\n";
    ASSERT_EQ(chdir((dir + "/bin").c_str()), 0);
    // The hook that was in force is kept for TearDown to put back. Yes to every box lets the
    // editor's buttons run through without a person.
    hook = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDYES; });
  }
  void TearDown() override {
    vcl::SetMessageBoxHook(hook);
    fs::remove_all(dir);
  }

  static QStringList listed(const QComboBox* box) {
    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    return names;
  }
  // Reads the file again at each call and by its absolute path, so the forms are compared with
  // what is stored now and not with what an earlier step saw.
  QStringList stored() const {
    QStringList names;
    for (const ServerEntry& e : loadServerList(dir + "/conf/login.ini")) names << QString::fromStdString(e.name);
    return names;
  }

  std::string dir;
  vcl::MessageBoxHook hook;
  StandaloneContext context;
};

TEST_F(ServerListTest, TheFormFollowsEveryChangeMessage) {
  TUserLoginForm form(nullptr, &context);
  EXPECT_EQ(listed(form.cbServerName), (QStringList{"Head Office", "Test Lab", "Branch North"}));
  EXPECT_EQ(form.cbServerName->currentIndex(), 1);
  // The form was built before these two writes and still shows the old names. The file has to
  // change first, because the message carries a number and a kind but no name.
  WritePrivateProfileStringA("Server2", "Name", "Test Lab East", "../conf/login.ini");
  WritePrivateProfileStringA("Server4", "Name", "Spare Hub", "../conf/login.ini");
  // n is the entry's number from 1; kind is 1 for a changed entry, 2 for an added one and 0 for a
  // deleted one. In the third step the file still holds Head Office as Server1, yet its row must
  // go: a deletion is applied to the list from the message alone. Each row builds on the list the
  // previous one left, so their order matters.
  struct Change {
    int n, kind;
    QStringList after;
  } changes[] = {
      {2, 1, {"Head Office", "Test Lab East", "Branch North"}},
      {4, 2, {"Head Office", "Test Lab East", "Branch North", "Spare Hub"}},
      {1, 0, {"Test Lab East", "Branch North", "Spare Hub"}},
      {9, 0, {"Test Lab East", "Branch North", "Spare Hub"}},  // no such entry: nothing happens
  };
  for (const Change& c : changes) {
    std::int32_t params[2] = {c.n, c.kind};
    vcl::TMessage m;
    m.Msg = 1224;
    // LParam carries the address of the pair, so the array must live until Dispatch returns.
    m.LParam = reinterpret_cast<std::intptr_t>(params);
    form.Dispatch(m);
    EXPECT_EQ(listed(form.cbServerName), c.after) << c.n << "/" << c.kind;
  }
}

TEST_F(ServerListTest, TheEditorsChangesReachTheOpenLoginForm) {
  TUserLoginForm login(nullptr, &context);
  // The editor is given the login form, and the test sends no message itself: whatever the login
  // form shows after a click came from the editor.
  TServerNameSettingForm editor(&login, nullptr, &login);
  ASSERT_EQ(editor.lvServers->topLevelItemCount(), 3);

  // Add.
  editor.edtName->setText("Spare Hub");
  editor.edtIP->setText("hub.example.net");
  editor.edtPort->setText("3040");
  editor.btnAdd->click();
  EXPECT_EQ(stored(), (QStringList{"Head Office", "Test Lab", "Branch North", "Spare Hub"}));
  EXPECT_EQ(listed(login.cbServerName), stored());
  // Three entries were stored, so the added one is number 4.
  ServerAddress added = readServerAddress("../conf/login.ini", 4);
  EXPECT_EQ(added.host, "hub.example.net");
  EXPECT_EQ(added.port, 3040);

  // Modify the second.
  editor.lvServers->setCurrentItem(editor.lvServers->topLevelItem(1));
  EXPECT_EQ(editor.edtIP->text(), "198.51.100.7");
  editor.edtName->setText("Test Lab East");
  editor.btnModify->click();
  EXPECT_EQ(listed(login.cbServerName), stored());
  EXPECT_EQ(stored().at(1), "Test Lab East");

  // Delete the first: the others move one number down, in the file and in the form.
  editor.lvServers->setCurrentItem(editor.lvServers->topLevelItem(0));
  editor.btnDelete->click();
  EXPECT_EQ(stored(), (QStringList{"Test Lab East", "Branch North", "Spare Hub"}));
  EXPECT_EQ(listed(login.cbServerName), stored());
  // Spare Hub was number 4 and must now answer under 3 with its address, while number 4 reads as
  // an empty name. A section left behind there would show up as a fourth server.
  EXPECT_EQ(readServerAddress("../conf/login.ini", 3).host, "hub.example.net");
  EXPECT_EQ(readServerName("../conf/login.ini", 4), "");
}

struct BadInput {
  const char* name;
  const char* ip;
  const char* port;
};

// Each case spoils one field: an empty name, address or port, then 65536 and 0 just outside the
// port range, then a port with a letter in it. One box for each case makes six, and the list keeps
// its three entries.
TEST_F(ServerListTest, TheEditorStoresNothingIncomplete) {
  const BadInput cases[] = {
      {"", "192.0.2.1", "3030"},         {"Hub", "", "3030"},       {"Hub", "192.0.2.1", ""},
      {"Hub", "192.0.2.1", "65536"},     {"Hub", "192.0.2.1", "0"}, {"Hub", "192.0.2.1", "30a"},
  };
  int boxes = 0;
  // Replaces the fixture's hook for this test in order to count the boxes; TearDown still puts
  // back the hook from before SetUp.
  vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall&) {
    ++boxes;
    return vcl::IDOK;
  });
  TServerNameSettingForm editor(nullptr, nullptr, nullptr, "../conf/login.ini");
  for (const BadInput& c : cases) {
    editor.edtName->setText(c.name);
    editor.edtIP->setText(c.ip);
    editor.edtPort->setText(c.port);
    editor.btnAdd->click();
  }
  EXPECT_EQ(boxes, 6);
  EXPECT_EQ(stored().size(), 3);
}

struct CaptionCase {
  int languageId;  // 0: no language library
  QString title, userName, login;
};

TEST_F(ServerListTest, TheLoginFormTakesItsCaptionsFromTheLanguageLibraryItWasGiven) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  const CaptionCase cases[] = {
      {0, "User login", "User Name", "Login(&L)"},
      {2052, "用户登录", "用户名", "登录(&L)"},
      {1033, "User login", "User Name", "Login(&L)"},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.languageId);
    if (c.languageId) {
      ASSERT_EQ(LoadLangLibrary(c.languageId), 0);
    }
    // The library must be set before the form is built, since the captions are read straight after
    // construction. Null gives the built-in English captions, which is the first case.
    qarv::plugin::BeginFormExport(c.languageId ? GetLangLibrary() : nullptr, nullptr);
    TUserLoginForm form(nullptr, &context);
    EXPECT_EQ(form.windowTitle(), c.title);
    EXPECT_EQ(form.lblUserName->text(), c.userName);
    EXPECT_EQ(form.btnLogin->text(), c.login);
    FreeLangLibrary();
  }
  // The loop has freed its library, so the handle is taken back before another test builds a form.
  qarv::plugin::BeginFormExport(nullptr, nullptr);
}

// Every right of both rights editors' tree is named in both languages: a node without a caption
// is an empty row the operator cannot tell from the others.
TEST_F(ServerListTest, EveryNodeOfTheRightsTreeHasACaptionInBothLanguages) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    ASSERT_EQ(LoadLangLibrary(language), 0);
    qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
    RightsTreeView tree(nullptr);
    TNodeRightMap rights;
    tree.Build(rights);
    // The fixed count keeps the loop below from passing on an empty or partly built tree. A right
    // added to the tree has to be counted here too.
    ASSERT_EQ(rights.size(), 99u);
    for (TTreeNode* node : tree.Nodes()) EXPECT_FALSE(node->text(0).trimmed().isEmpty()) << NodeRightId(rights, node);
    FreeLangLibrary();
  }
  qarv::plugin::BeginFormExport(nullptr, nullptr);
}

TEST_F(ServerListTest, TheLanguageFlagChoosesThePicture) {
  // The flag makes the form look for login_chs.bmp, which SetUp does not copy, so the constructor
  // throws. Once a file of that name exists, whatever it pictures, the same form is built.
  context.chinese = true;  // only the English picture is in this tree
  EXPECT_THROW(TUserLoginForm(nullptr, &context), std::runtime_error);
  fs::copy_file(dir + "/images/login_enu.bmp", dir + "/images/login_chs.bmp");
  EXPECT_NO_THROW(TUserLoginForm(nullptr, &context));
}

}  // namespace
