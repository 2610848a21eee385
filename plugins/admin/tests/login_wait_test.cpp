// The login dialog while its request waits for a slow hub: it stays responsive, cannot be closed
// under the request, and shows the answer when it comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
  const std::string dir = qarv::test::makeTempDir("loginwait");
  for (const char* sub : {"bin", "conf", "images"}) fs::create_directories(dir + "/" + sub);
  fs::copy_file(qarv::test::sourceDir() + "/images/login_enu.bmp", dir + "/images/login_enu.bmp");
  std::ofstream(dir + "/conf/login.ini") << "[SrvAmount]\nCount=1\n[Server1]\nName=Slow Hub\nIP=127.0.0.1\nPort="
                                         << hub.port() << "\n";
  ASSERT_EQ(chdir((dir + "/bin").c_str()), 0);
  std::vector<QString> boxes;
  vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    boxes.push_back(call.text);
    return vcl::IDOK;
  });

  StandaloneContext context;
  TUserLoginForm form(nullptr, &context);
  form.show();
  form.cbLoginName->setEditText("operator-c");
  form.edtPassword->setText("typed-pw");
  form.btnLogin->click();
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
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(form.btnLogin->isEnabled());
  vcl::SetMessageBoxHook({});
  fs::remove_all(dir);
}

}  // namespace
