// The alarm plug-in's exports offscreen: what each form shows when it opens, what closes it with
// which result, and which nested dialog a button opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <cstdlib>
#include <QCheckBox>
#include <QLineEdit>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/tests/qtapp.h"
#include "plugins/alarm/alarm_forms.h"

using namespace qarv::alarm;

extern "C" {
int CreateRealTimeAlertForm(void*, void*, void*);
int CreateCurrentAlertForm(void*, void*, void*);
int CreateAllAlertForm(void*, void*, void*);
int CreateAlertDefinitionForm(void*, void*, void*);
int CreateAlertNotificationForm(void*, void*, void*);
int alarmResponseMain(void*, void*, const unsigned char*, int, void*);
}

namespace {

const bool kOffscreen = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return true;
}();

// Runs `step` once as soon as `find` gives a visible widget.
class Once {
 public:
  Once(std::function<QWidget*()> find, std::function<void(QWidget*)> step)
      : find_(std::move(find)), step_(std::move(step)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = find_();
      if (ran_ || !w || !w->isVisible()) return;
      ran_ = true;
      step_(w);
    });
    timer_.start();
  }
  bool ran() const { return ran_; }

 private:
  std::function<QWidget*()> find_;
  std::function<void(QWidget*)> step_;
  bool ran_ = false;
  QTimer timer_;
};

bool AllPointersNull() {
  return !RealTimeAlertForm && !CurrentAlertForm && !AllAlertForm && !AlertDefinitionForm && !AlertNotificationForm &&
         !MailNotificationForm && !SMSNotificationForm && !SMSGatewayNotificationForm && !SelectAlertForm;
}

void PressEscape(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

TEST(AlarmForms, TheListFormsOpenInTheirStoredStateAndCloseWithZero) {
  vcltest::app();
  struct Case {
    int (*open)(void*, void*, void*);
    std::function<TAlertListFormBase*()> form;
    const char* caption;
  };
  const Case cases[] = {
      {CreateRealTimeAlertForm, [] { return RealTimeAlertForm; }, "Real-Time Alert"},
      {CreateCurrentAlertForm, [] { return CurrentAlertForm; }, "Current Alert"},
      {CreateAllAlertForm, [] { return AllAlertForm; }, "All Alerts"},
  };
  for (const Case& c : cases) {
    for (int opening = 0; opening < 2; ++opening) {
      Once check([&] { return c.form(); }, [&](QWidget*) {
        TAlertListFormBase* f = c.form();
        EXPECT_EQ(f->windowTitle(), c.caption);
        // What the list holds: nothing, on one page that cannot be left; the query from today on.
        EXPECT_EQ(f->lblAlertListPrompt->text(), "Total 0 Records,Current 0-0,1/1");
        for (QPushButton* b : {f->btnForwasrStart, f->btnForward, f->btnBack, f->btnBackEnd})
          EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        EXPECT_EQ(f->cbPageItems->currentText(), "50");
        EXPECT_TRUE(f->edtAlertCode->text().isEmpty());
        // Today (yesterday too, when the day turned since the form opened).
        EXPECT_LE(f->dtpStartDate->date().daysTo(QDate::currentDate()), 1);
        EXPECT_GE(f->dtpStartDate->date().daysTo(QDate::currentDate()), 0);
        EXPECT_EQ(f->dtpStartTime->time(), QTime(0, 0, 0));
        EXPECT_EQ(f->lvAlert->columnCount(), 6);
        EXPECT_EQ(f->lvAlert->topLevelItemCount(), 0);
        f->btnQuery->click();  // changes nothing
        f->edtAlertCode->setText("7001");  // gone at the next opening
        EXPECT_EQ(f->lblAlertListPrompt->text(), "Total 0 Records,Current 0-0,1/1");
        f->close();
      });
      EXPECT_EQ(c.open(nullptr, qApp, nullptr), 0) << c.caption;
      EXPECT_TRUE(check.ran());
      EXPECT_TRUE(AllPointersNull());
    }
  }
}

TEST(AlarmForms, TheDefinitionFormGivesOneOnlyForOk) {
  vcltest::app();
  struct Case {
    const char* how;
    std::function<void(TAlertDefinitionForm*)> close;
    int result;
  };
  const Case cases[] = {
      {"OK with every field empty", [](TAlertDefinitionForm* f) { f->bbtnOk->click(); }, 1},
      {"Cancel", [](TAlertDefinitionForm* f) { f->bbtnCancel->click(); }, 0},
      {"Esc", [](TAlertDefinitionForm* f) { PressEscape(f); }, 0},
      {"close box", [](TAlertDefinitionForm* f) { f->close(); }, 0},
  };
  for (const Case& c : cases) {
    Once step([] { return AlertDefinitionForm; }, [&](QWidget*) { c.close(AlertDefinitionForm); });
    EXPECT_EQ(CreateAlertDefinitionForm(nullptr, qApp, nullptr), c.result) << c.how;
    EXPECT_TRUE(step.ran()) << c.how;
    EXPECT_TRUE(AllPointersNull());
  }
}

TEST(AlarmForms, AddOpensOnlyTheEditorOfThePageInFrontAndItsPickerNests) {
  vcltest::app();
  struct Case {
    int page;
    std::function<QWidget*()> editor;
    std::function<QWidget*()> others;
  };
  const Case cases[] = {
      {0, [] { return MailNotificationForm; }, []() -> QWidget* {
         return SMSNotificationForm ? static_cast<QWidget*>(SMSNotificationForm) : SMSGatewayNotificationForm;
       }},
      {1, [] { return SMSNotificationForm; }, []() -> QWidget* {
         return MailNotificationForm ? static_cast<QWidget*>(MailNotificationForm) : SMSGatewayNotificationForm;
       }},
      {2, [] { return SMSGatewayNotificationForm; }, []() -> QWidget* {
         return MailNotificationForm ? static_cast<QWidget*>(MailNotificationForm) : SMSNotificationForm;
       }},
  };
  for (const Case& c : cases) {
    int opened = 0;
    bool pickerSeen = false;
    Once picker([] { return SelectAlertForm; }, [&](QWidget*) {
      pickerSeen = true;
      SelectAlertForm->bbtnOk->click();
    });
    Once editor([&] { return c.editor(); }, [&](QWidget* w) {
      ++opened;
      EXPECT_EQ(c.others(), nullptr) << "page " << c.page;
      auto* rule = static_cast<TNotificationRuleForm*>(w);
      rule->selectAlertButton->click();
      EXPECT_TRUE(pickerSeen);
      EXPECT_EQ(SelectAlertForm, nullptr);
      EXPECT_EQ(rule->lbSelectedAlert->count(), 0);
      rule->bbtnOk->click();
    });
    Once notification([] { return AlertNotificationForm; }, [&](QWidget*) {
      AlertNotificationForm->pageNotification->setCurrentIndex(c.page);
      AlertNotificationForm->btnAdd->click();
      EXPECT_EQ(AlertNotificationForm->lvMailNotification->topLevelItemCount(), 0);
      AlertNotificationForm->close();
    });
    EXPECT_EQ(CreateAlertNotificationForm(nullptr, qApp, nullptr), 0);
    EXPECT_EQ(opened, 1) << "page " << c.page;
    EXPECT_TRUE(AllPointersNull());
  }
}

TEST(AlarmForms, TheResponseHookTakesAnything) {
  EXPECT_EQ(alarmResponseMain(nullptr, nullptr, nullptr, 0, nullptr), 0);
  const unsigned char packet[] = {0, 4, 0, 0};
  EXPECT_EQ(alarmResponseMain(nullptr, nullptr, packet, sizeof packet, nullptr), 0);
}

}  // namespace

// Tab walks the rule editors as they read: the SMS editor's groups first, top to bottom with the level
// boxes in their row and the Selected Alert list before the Time Period, then OK and Cancel; the mail
// editor has its buttons first.
TEST(AlarmForms, TabWalksTheRuleEditorsInTheOrderTheyRead) {
  vcltest::app();
  struct Case {
    const char* editor;
    std::function<TNotificationRuleForm*()> make;
    bool buttonsFirst;
  };
  const Case cases[] = {
      {"SMS", [] { return new TSMSNotificationForm(nullptr, nullptr); }, false},
      {"mail", [] { return new TMailNotificationForm(nullptr, nullptr); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    std::unique_ptr<TNotificationRuleForm> form(c.make());
    form->show();
    QApplication::processEvents();
    // The controls Tab stops at, from the first of the chain on.
    std::vector<QWidget*> stops;
    QWidget* first = c.buttonsFirst ? static_cast<QWidget*>(form->bbtnOk) : form->edtRuleName;
    QWidget* w = first;
    do {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(form.get()) && w->isEnabled()) stops.push_back(w);
      w = w->nextInFocusChain();
    } while (w != first && stops.size() < 60);
    auto at = [&](QWidget* x) { return std::find(stops.begin(), stops.end(), x) - stops.begin(); };
    const auto levels = form->gbParamater->findChildren<QCheckBox*>();
    ASSERT_EQ(levels.size(), 5);
    const auto days = form->gbTimePeriod->findChildren<QLineEdit*>();
    ASSERT_EQ(days.size(), 7);
    const std::vector<QWidget*> expected = {form->edtRuleName, form->destinationEdit, form->lbMobilePhone,
                                            levels[0],         levels[4],             form->cbDevice,
                                            form->cbxAlert,    form->lbSelectedAlert, days[0],
                                            days[6]};
    for (std::size_t i = 1; i < expected.size(); ++i)
      EXPECT_LT(at(expected[i - 1]), at(expected[i])) << "stop " << i;
    EXPECT_LT(at(expected.back()), static_cast<long>(stops.size()));
    if (c.buttonsFirst) {
      EXPECT_EQ(at(form->bbtnOk), 0);
      EXPECT_EQ(at(form->bbtnCancel), 1);
    } else {
      EXPECT_EQ(at(form->bbtnOk), at(days[6]) + 1);
      EXPECT_EQ(at(form->bbtnCancel), at(days[6]) + 2);
    }
  }
}
