#pragma once
// The hub's main window: Run and Stop of the service and the status bar that shows why a start
// failed. Normally hidden; its constructor starts the service (waiting for a database that does not
// answer yet) and reports to the console.
#include <memory>

#include "server/common/database_wait.h"
#include "server/common/servicewindow.h"
#include "server/hub/hubcore.h"

class TCoreForm : public ServiceWindow {
 public:
  // Reads ../conf/server.ini (relative to the working directory) and runs the hub.
  explicit TCoreForm(QWidget* parent = nullptr);
  ~TCoreForm() override;

  void FormCreate();
  void btnRunClick() override;
  void btnStopClick() override;

  HubCore& core() { return *core_; }

 private:
  void FormDestroy();

  std::unique_ptr<HubCore> core_;
  std::unique_ptr<DatabaseWait> databaseWait_;
};

// The main form, reachable process-wide (null while none exists).
TCoreForm* CoreForm();
