// CPU share and memory of a real child, and the Task process page's rows and paging.
#include <gtest/gtest.h>

#include "consoletest.h"
#include "server/common/langlib.h"
#include "server/console/Mainfrm.h"
#include "server/console/Taskprocessfrm.h"
#include "server/console/consoleglobals.h"
#include "server/console/processfigures.h"

using namespace consoletest;
using namespace qarv::win32;

TEST(ConsoleProcessFigures, BusyChildShowsCpuShareAndMemoryUntilItEnds) {
  setenv("STANDIN_HUB_BURN", "1", 1);
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessA(std::string(STANDIN_DIR) + "/hub 0 0 1033", "", &pi));
  unsetenv("STANDIN_HUB_BURN");
  CpuUsageMeter meter;
  EXPECT_EQ(meter.GetProcessCpuUsage(pi.hProcess), 0.0);  // first reading
  usleep(1200 * 1000);
  double share = meter.GetProcessCpuUsage(pi.hProcess);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GT(share, 0.0);
  EXPECT_LE(share, 100.0 + 1.0);
  // Readings close together give the last share instead of measuring over a few milliseconds.
  EXPECT_EQ(meter.GetProcessCpuUsage(pi.hProcess), share);
  double memory = GetProcessMemoryKB(pi.hProcess);
  EXPECT_GT(memory, 100.0);
  EXPECT_LT(memory, 1024.0 * 1024.0);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
  EXPECT_EQ(GetProcessMemoryKB(pi.hProcess), 0.0);
  CloseHandle(pi.hProcess);
}

TEST(ConsoleProcessPage, ThreeProgramsFitOnePageWhateverThePageSize) {
  ConsoleTree tree;
  MessageBoxes boxes;
  TMainForm form;
  form.TaskProcessActionExecute();
  TTaskProcessForm* page = _TaskProcessForm;
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < page->cbPerPage->count(); ++i) {
    page->cbPerPage->setCurrentIndex(i);
    SCOPED_TRACE(page->cbPerPage->currentText().toStdString());
    EXPECT_EQ(page->lblPageInfo->text().toStdString(), FormatLangString(1204, "%d%d%d%d%d", 3, 1, 3, 1, 1));
    for (QPushButton* b : {page->btnFirst, page->btnUp, page->btnDown, page->btnEnd}) EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(page->Model->itemCount(), 3);
  }
  // Never started: stopped, no figures.
  EXPECT_EQ(page->CellText(0, 0), "hub");
  EXPECT_EQ(page->CellText(1, 1), "server TR069 module");
  EXPECT_EQ(page->CellText(2, 2), LangText(8));
  EXPECT_EQ(page->CellText(0, 3), "-");
  EXPECT_EQ(page->CellText(0, 4), "-");
}

TEST(ConsoleProcessPage, RunningProgramsShowStateAndFigures) {
  ConsoleTree tree;
  MessageBoxes boxes;
  tree.setInt("server.ini", "CORE", "DataBasePort", 1);
  TMainForm form;
  form.TaskProcessActionExecute();
  form.StartActionExecute();
  ASSERT_TRUE(processUntil([&] { 
    for (auto& e : form.supervision.table)
      if (e.state != 1) return false;
    return true;
  }));
  TTaskProcessForm* page = _TaskProcessForm;
  page->bbtnRefreshClick();
  EXPECT_EQ(page->CellText(1, 2), LangText(7));
  bool ok = false;
  page->CellText(1, 4).toDouble(&ok);
  EXPECT_TRUE(ok) << page->CellText(1, 4).toStdString();
  EXPECT_GT(page->CellText(1, 4).toDouble(), 0.0);
  form.StopActionExecute();
  ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  EXPECT_EQ(page->CellText(1, 2), LangText(8));
  EXPECT_EQ(page->CellText(1, 3), "-");
}
