#pragma once
// The CWMP endpoint's window: Run and Stop of the endpoint and the status bar that shows why a start
// failed. Normally hidden; its constructor reads the settings, starts the endpoint (waiting for a
// database that does not answer yet) and reports to the console.
#include <memory>

#include "server/common/database_wait.h"
#include "server/common/servicewindow.h"
#include "server/cpegate/endpoint.h"

class TCwmpForm : public ServiceWindow {
 public:
  explicit TCwmpForm(EndpointOptions options = {}, QWidget* parent = nullptr);
  ~TCwmpForm() override;

  void FormCreate();
  void btnRunClick() override;
  void btnStopClick() override;

  CwmpEndpoint& endpoint() { return *endpoint_; }

 private:
  void FormDestroy();

  std::unique_ptr<CwmpEndpoint> endpoint_;
  std::unique_ptr<DatabaseWait> databaseWait_;
};
