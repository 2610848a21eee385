// The inventory and provisioning plug-ins loaded into one process as the client loads them, with
// nothing of either linked into the test: the template editor opens from the library's Add dialog
// (Edit), fills its node tree, takes clicks and closes, and every form goes away without a crash.
// Both plug-ins once had a type of one name; the one loaded first destroyed the other's objects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <string>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "tests/support/testenv.h"

namespace {

// Clicks after the script's tick has returned: a click that opens a modal window runs its loop,
// and a timer's tick does not come again while its last one runs.
void clickLater(QPushButton* b) {
  QTimer::singleShot(0, b, [b] { b->click(); });
}

void closeLater(QWidget* w) {
  QTimer::singleShot(0, w, [w] { w->close(); });
}

QPushButton* button(QWidget* form, const QString& text) {
  for (QPushButton* b : form->findChildren<QPushButton*>())
    if (b->text() == text && b->isVisible() && b->isEnabled()) return b;
  return nullptr;
}

TEST(PluginsTogether, TheTemplateEditorOpensFromAddWithTheInventoryPluginLoaded) {
  vcltest::app();
  ASSERT_EQ(chdir((qarv::test::root() + "/bin").c_str()), 0);
  // The editor reads the data models of the installation this test stands in for.
  setenv("QARV_INSTALL_ROOT", qarv::test::root().c_str(), 1);
  // Loaded as the client loads them, the inventory plug-in first; global, so that anything they
  // exported would be shared.
  void* inventory = dlopen((qarv::test::root() + "/bin/inventory_gui.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(inventory, nullptr) << dlerror();
  void* provision = dlopen((qarv::test::root() + "/bin/provision_gui.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(provision, nullptr) << dlerror();
  using FormExport = int (*)(void*, void*, void*);
  auto library = reinterpret_cast<FormExport>(dlsym(provision, "CreateConfigTemplateLibraryForm"));
  ASSERT_NE(library, nullptr);

  // No hub: the reads fail at once and are told in boxes, answered with OK.
  auto old = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  qarv::test::ClosedTcpPort closed;
  StandaloneContext context;
  context.hubHost = "127.0.0.1";
  context.hubPort = closed.port();
  context.loginName = "admin";
  context.rightIds = {"CFG_TEMP_ADD", "CFG_TEMP_FRESH"};

  // The operator's steps, each taken once its window is the active one.
  int step = 0, nodesClicked = 0;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    QWidget* active = QApplication::activeModalWidget();
    if (!active) return;
    if (step == 0) {
      if (QPushButton* add = button(active, "Add")) {
        step = 1;
        clickLater(add);
      }
    } else if (step == 1) {
      if (QPushButton* edit = button(active, "Edit")) {
        step = 2;
        clickLater(edit);
      }
    } else if (step == 2) {
      if (!button(active, "Cancel") || active->findChildren<QTreeWidget*>().isEmpty()) return;
      for (QComboBox* choice : active->findChildren<QComboBox*>())
        if (choice->findText("TR-098") >= 0) choice->setCurrentIndex(choice->findText("TR-098"));
      step = 3;
    } else if (step == 3) {
      // The node tree is the fullest of the editor's trees.
      QTreeWidget* nodes = nullptr;
      for (QTreeWidget* t : active->findChildren<QTreeWidget*>())
        if (!nodes || t->topLevelItemCount() > nodes->topLevelItemCount()) nodes = t;
      if (!nodes || nodes->topLevelItemCount() == 0) return;
      nodes->expandAll();
      for (QTreeWidgetItemIterator it(nodes); *it && nodesClicked < 40; ++it, ++nodesClicked) {
        nodes->setCurrentItem(*it);
        emit nodes->itemClicked(*it, 0);
      }
      step = 4;
      clickLater(button(active, "Cancel"));
    } else if (step == 4) {
      if (button(active, "Edit")) {
        step = 5;
        closeLater(active);
      }
    } else if (step == 5) {
      if (button(active, "Add")) {
        step = 6;
        closeLater(active);
      }
    }
  });
  script.start(20);
  EXPECT_EQ(library(nullptr, nullptr, &context), 0);
  script.stop();
  vcl::SetMessageBoxHook(old);
  EXPECT_EQ(step, 6) << "the steps stopped at " << step;
  EXPECT_GT(nodesClicked, 0) << "the editor showed no node";
}

}  // namespace
