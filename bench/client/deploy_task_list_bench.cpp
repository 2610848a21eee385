// The deploy task list against the real hub over loopback: 10,000 tasks from TaskList into the task
// cache, the list dialog opened on them (offscreen), then paging and page sorts of 500 rows.
//   deploy_task_list_bench [tasks] [runs]     (default 10,000 tasks, 5 runs)
// Targets: the list read and shown in under 1 s; a page of 500 rows turned or sorted in under
// 50 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/client/client_bench_hub.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/deploy_task_requests.h"

using namespace qarv::provision;

using namespace qarv::bench;

namespace {

// The step runs to its end inside the clock, so one whose time should include drawing must call
// processEvents itself. 2,500,000 ns come back as 2.5.
double msOf(const std::function<void()>& step) {
  QElapsedTimer t;
  t.start();
  step();
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void fillTasks(MYSQL* db, int tasks) {
  // One insert of many rows a thousand at a time keeps the set-up short.
  for (int from = 0; from < tasks; from += 1000) {
    std::string values;
    // The bound trims the last batch: 2,500 tasks go in as 1,000, 1,000 and 500.
    for (int i = from; i < std::min(tasks, from + 1000); ++i) {
      if (!values.empty()) values += ",";
      // Numbers start at 100000 so that names keep one width, up to 900,000 tasks, and sort as
      // text in number order. Create times are scattered over one day: task 1 gets +7919 s, task
      // 11 gets 87109 % 86400 = +709 s, so a sort by time really reorders the rows.
      values += "('Rollout-" + std::to_string(100000 + i) + "', " + std::to_string(i % 2) + ", " +
                std::to_string(1700000000 + (i * 7919) % 86400) + ", 'bench.operator', " + std::to_string(i % 5) +
                ", 1700000000, 1700003600, 'Night window', " + std::to_string(i % 3) + ")";
    }
    sql(db, "INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, CREATOR, STATUS, STARTTIME, ENDTIME, DESCRIPTION, "
            "RESULT) VALUES " + values);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("deploy_task_list_bench");
  const int tasks = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Must be set before QApplication picks its platform; a value already in the environment wins,
  // so the dialog can also be run on a screen.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });

  ClientBenchHub hub("bench_deploy_list", {"CFG_DEPLOY_EXE", "CFG_DEPLOY_HANG", "CFG_DEPLOY_RESUME", "CFG_DEPLOY_MOD",
                                           "CFG_DEPLOY_DEL", "CFG_DEPLOY_FRESH"});
  fillTasks(hub.db(), tasks);
  // The returned session is not needed: the list request takes host and port and relies on the
  // login made in this process.
  hub.logIn();
  StandaloneContext context;
  context.hubHost = "127.0.0.1";
  context.hubPort = hub.port();
  context.loginName = hub.login();

  std::printf("%d tasks\n", tasks);
  const MachineTimes before = machineTimes();
  for (int run = 1; run <= runs; ++run) {
    GTaskDeque::releaseInstance();
    int read = 0;
    std::vector<TaskData> listed;
    const double request = msOf([&] { read = queryTaskListRequest(context.hubHost, context.hubPort, listed); });
    const std::size_t cached = listed.size();
    // Released again so that the dialog's time includes loading the tasks itself.
    GTaskDeque::releaseInstance();
    TDeployTaskForm* form = nullptr;
    const double opened = msOf([&] {
      form = new TDeployTaskForm(nullptr, &context);
      form->show();
      QApplication::processEvents();
    });
    // Checked outside the timed steps: a failed request, or a wrong count in the answer or the
    // dialog, ends the program instead of giving a time for a short list.
    if (!read || cached != static_cast<std::size_t>(tasks) || form->recordCount != tasks)
      die("the list did not arrive whole");
    form->cbEachPage->setCurrentText("500");
    const double pageSize = msOf([&] {
      form->cbEachPageChange();
      QApplication::processEvents();
    });
    double next = 0, sort = 0, sortBack = 0;
    // At 500 rows a page 10,000 tasks make 20 pages, so ten steps from the first page stay inside
    // the list; that takes at least 5,500 tasks.
    for (int i = 0; i < 10; ++i) {
      next += msOf([&] {
        form->btnNextClick();
        QApplication::processEvents();
      });
      // Columns 1 (name) and 3 (create time) take turns, so each click sorts by a different column
      // from the click before.
      sort += msOf([&] {
        form->ListView1ColumnClick(1);
        QApplication::processEvents();
      });
      sortBack += msOf([&] {
        form->ListView1ColumnClick(3);
        QApplication::processEvents();
      });
    }
    std::printf("run %d: TaskList %.1f ms; list opened and shown %.1f ms (target < 1000); 500-row page size %.1f ms, "
                "next page %.1f ms, sort by name %.1f ms, by create time %.1f ms (each the mean of 10; target < 50)\n",
                run, request, opened, pageSize, next / 10, sort / 10, sortBack / 10);
    delete form;
  }
  std::printf("machine during the runs: %s\n", idleAndSteal(before, machineTimes()).c_str());
  return 0;
}
