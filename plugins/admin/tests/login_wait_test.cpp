// The login dialog while its request waits for a slow hub: it stays responsive, cannot be closed
// under the request, and shows the answer when it comes; and what it says of answers that are no
// login's refusal: the hub's database failed, a result it does not know, nothing readable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugins/host/langtext.h"
#include "plugins/host/right_refusal.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/common/tests/scripted_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;

namespace {

namespace fs = std::filesystem;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::ScriptedHub;

// A throw-away tree whose login history holds one server at `port`; the working folder is its bin/.
std::string treeWithServer(int port) {
  const std::string dir = qarv::test::makeTempDir("loginwait");
  for (const char* sub : {"bin", "conf", "images"}) fs::create_directories(dir + "/" + sub);
  fs::copy_file(qarv::test::sourceDir() + "/images/login_enu.bmp", dir + "/images/login_enu.bmp");
  std::ofstream(dir + "/conf/login.ini") << "[SrvAmount]\nCount=1\n[Server1]\nName=Slow Hub\nIP=127.0.0.1\nPort="
                                         << port << "\n";
  EXPECT_EQ(chdir((dir + "/bin").c_str()), 0);
  return dir;
}

// The texts of the boxes shown while it lives.
struct BoxesSeen {
  BoxesSeen() {
    vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
      texts.push_back(call.text);
      return vcl::IDOK;
    });
  }
  ~BoxesSeen() { vcl::SetMessageBoxHook({}); }
  std::vector<QString> texts;
};

// Shows the dialog and presses Login with a name and a password typed.
void pressLogin(TUserLoginForm& form) {
  form.show();
  form.cbLoginName->setEditText("operator-c");
  form.edtPassword->setText("typed-pw");
  form.btnLogin->click();
}

TEST(LoginWait, TheDialogStaysOpenAndResponsiveUntilTheAnswerComes) {
  vcltest::app();
  // The hub answers once the operator's attempts below are made, not after a fixed time that a loaded
  // machine may outlast (4 s at most: the request waits 5 s for its reply).
  std::atomic<bool> answer{false};
  ScriptedHub hub([&answer](ScriptedHub::Session& s, const Bytes&) {
    for (int i = 0; i < 800 && !answer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    qarv::packet::PacketWriter w = qarv::plugin::test::replyWriter(100);
    w.addInt("retcode", 3);
    s.send(w);
  });
  const std::string dir = treeWithServer(hub.port());
  BoxesSeen boxes;

  StandaloneContext context;
  TUserLoginForm form(nullptr, &context);
  pressLogin(form);
  ASSERT_TRUE(form.LoginRunning());
  EXPECT_FALSE(form.btnLogin->isEnabled());
  // Escape, the close box and a second Enter change nothing while the request waits.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &escape);
  form.close();
  form.btnLogin->click();
  answer = true;
  EXPECT_TRUE(vcltest::processUntil([&] { return !form.LoginRunning(); }, 5000));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  EXPECT_EQ(hub.packets().size(), 1u);
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(form.btnLogin->isEnabled());
  fs::remove_all(dir);
}

// Each answer that is neither a login nor a refusal the dialog knows gets a box saying what it was,
// its own box only (no second one from the process's refusal notice), and counts as no refusal.
TEST(LoginWait, AnAnswerThatIsNoKnownRefusalGetsABoxNamingIt) {
  vcltest::app();
  struct Case {
    const char* name;
    std::function<void(ScriptedHub::Session&)> answer;
    QString box;
  };
  const Case cases[] = {
      {"the hub's database failed",
       [](ScriptedHub::Session& s) {
         qarv::packet::PacketWriter w = qarv::plugin::test::replyWriter(100);
         w.markDatabaseFailed();
         w.addInt("retcode", 0);
         s.send(w);
       },
       QString::fromStdString(LoadLangString(35014))},
      {"a result the dialog does not know",
       [](ScriptedHub::Session& s) {
         qarv::packet::PacketWriter w = qarv::plugin::test::replyWriter(100);
         w.addInt("retcode", 9);
         s.send(w);
       },
       QString::fromStdString(LoadLangFormat(35015, "%d", 9))},
      {"a reply without a result",
       [](ScriptedHub::Session& s) {
         qarv::packet::PacketWriter w = qarv::plugin::test::replyWriter(100);
         s.send(w);
       },
       QString::fromStdString(LoadLangString(35016))},
  };
  int notices = 0;
  qarv::plugin::SetRightRefusalNotice([&](const qarv::plugin::RightRefusal&) { ++notices; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&c](ScriptedHub::Session& s, const Bytes&) { c.answer(s); });
    const std::string dir = treeWithServer(hub.port());
    BoxesSeen boxes;
    StandaloneContext context;
    TUserLoginForm form(nullptr, &context);
    pressLogin(form);
    EXPECT_TRUE(vcltest::processUntil([&] { return !form.LoginRunning() && !boxes.texts.empty(); }, 8000));
    EXPECT_EQ(boxes.texts, std::vector<QString>{c.box});
    EXPECT_FALSE(c.box.isEmpty());
    EXPECT_TRUE(form.isVisible()) << "the dialog stays for the next try";
    EXPECT_EQ(LoginFailureCount(), 0);
    fs::remove_all(dir);
  }
  qarv::plugin::SetRightRefusalNotice(nullptr);
  EXPECT_EQ(notices, 0);
}

}  // namespace
