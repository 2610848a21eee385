// The modal result of a form ends ShowModal and is its answer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "platform/vcl/modalresult.h"
#include "qtapp.h"

using namespace vcl;

TEST(VclModalResult, BoundButtonEndsTheDialogWithItsResult) {
  vcltest::app();
  struct Case {
    int bound;
  } cases[] = {{mrOk}, {mrYes}, {mrRetry}};
  for (const Case& c : cases) {
    ModalForm form;
    auto* button = new QPushButton("OK", &form);
    form.BindButton(button, c.bound);
    QTimer::singleShot(0, button, &QPushButton::click);
    EXPECT_EQ(form.ShowModal(), c.bound);
    EXPECT_EQ(form.ModalResult(), c.bound);
  }
}

TEST(VclModalResult, ClosingWithoutAResultIsCancel) {
  vcltest::app();
  ModalForm form;
  QTimer::singleShot(0, &form, [&] { form.close(); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(VclModalResult, SettingNoneKeepsTheDialogOpen) {
  vcltest::app();
  ModalForm form;
  bool stillOpen = false;
  QTimer::singleShot(0, &form, [&] {
    form.SetModalResult(mrNone);
    stillOpen = form.isVisible();
    form.SetModalResult(mrAbort);
  });
  EXPECT_EQ(form.ShowModal(), mrAbort);
  EXPECT_TRUE(stillOpen);
}
