// Message boxes: what a hook sees, and the answer given when there is no screen to show a box on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/vcl/messagebox.h"
#include "qtapp.h"

using namespace vcl;

TEST(VclMessageBoxes, HookSeesTextCaptionAndTypeAndAnswers) {
  vcltest::app();
  MessageBoxCall seen{};
  SetMessageBoxHook([&](const MessageBoxCall& c) {
    seen = c;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(nullptr, "Stop the server?", "Prompt", MB_YESNO | MB_ICONINFORMATION), IDNO);
  SetMessageBoxHook({});
  EXPECT_EQ(seen.text, "Stop the server?");
  EXPECT_EQ(seen.caption, "Prompt");
  EXPECT_EQ(seen.type & 0xF, MB_YESNO);
  EXPECT_EQ(seen.type & 0xF0, MB_ICONINFORMATION);
}

TEST(VclMessageBoxes, WithoutAScreenTheFirstButtonAnswersAtOnce) {
  vcltest::app();
  ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
  struct Case {
    unsigned type;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONINFORMATION, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, IDOK},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNOCANCEL, IDYES},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBox(nullptr, "text", "caption", c.type), c.answer) << c.type;
}
