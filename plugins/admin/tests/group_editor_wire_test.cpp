// The group editor's requests on the wire, against a stand-in hub whose answers a real module does
// not give on demand: a group added whose rights then fail.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <mutex>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/Addoperatorgroupfrm.h"
#include "plugins/admin/Operatorgroupfrm.h"
#include "plugins/common/form_text.h"
#include "plugins/common/tests/scripted_hub.h"

using namespace qarv::admin;

namespace {

using qarv::packet::PacketWriter;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::ScriptedHub;
using qarv::plugin::test::replyWriter;

const bool kOffscreen = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return true;
}();

TEST(GroupEditorWire, AGroupAddedWhoseRightsFailedIsSavedAgainByItsIdNeverAddedTwice) {
  vcltest::app();
  std::mutex m;
  int rightsAnswers = 0;
  ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes& first) {
    PacketWriter w = replyWriter(256);
    const int group = first.at(2), command = first.at(3);
    if (group == 4 && command == 1) {  // the list: one empty packet
      w.addInt("count", 1);
      w.addInt("number", 1);
    } else if (group == 4 && (command == 2 || command == 3)) {
      w.addInt("result", 1);
      w.addInt("id", 77);
    } else if (group == 5 && command == 3) {
      std::lock_guard<std::mutex> lock(m);
      w.addInt("result", rightsAnswers++ == 0 ? 0 : 1);
    } else {
      w.addInt("result", 0);
    }
    s.send(w);
  });
  StandaloneContext ctx;
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = "operator1";
  ctx.defaultRights[1] = {"SYS", "SYS_OM", "SYS_OM_MPW"};
  ctx.rightIds = ctx.defaultRights[1];  // the logged-in operator grants what it holds
  std::vector<QString> boxes;
  vcl::MessageBoxHook old = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    boxes.push_back(call.text);
    return vcl::IDOK;
  });

  TOperatorGroupForm list(nullptr, &ctx);
  OperatorGroupForm = &list;
  {
    TAddOperatorGroupForm editor(nullptr, &ctx, true);
    AddOperatorGroupForm = &editor;
    editor.edtGroupName->setText("field-crew");
    editor.cmbManageAuth->setCurrentIndex(1);
    editor.btnOkClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], qarv::plugin::LangText(8));
    EXPECT_EQ(editor.ModalResult(), vcl::mrNone);
    ASSERT_EQ(list.groups.size(), 1u);  // it exists on the server now
    EXPECT_EQ(list.groups[0].id, 77);
    EXPECT_EQ(editor.groupId, 77);
    editor.btnOkClick();
    EXPECT_EQ(boxes.back(), qarv::plugin::LangText(9));
    EXPECT_EQ(editor.ModalResult(), vcl::mrOk);
    AddOperatorGroupForm = nullptr;
  }
  OperatorGroupForm = nullptr;
  vcl::SetMessageBoxHook(old);

  std::vector<std::pair<int, int>> sent;
  for (const Bytes& p : hub.packets()) sent.push_back({p.at(2), p.at(3)});
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{4, 1}, {4, 2}, {5, 3}, {4, 3}, {5, 3}}));
  EXPECT_EQ(list.groups.size(), 1u);
}

}  // namespace
