#pragma once
// The start-up loading form: a thread fetches the operator's rights, the device groups, the
// devices and the default rights, hands each to the GUI thread and waits until it is stored; the
// form shows the progress and closes itself when the thread is done. The user cannot close it.
#include <QLabel>
#include <QProgressBar>
#include <map>
#include <memory>
#include <string>
#include <functional>
#include <thread>

#include "plugins/common/hub_request.h"
#include "plugins/host/device_records.h"
#include "plugins/host/plugin_context.h"
#include "platform/vcl/formmessages.h"
#include "platform/vcl/modalresult.h"

class TLoadDataForm : public vcl::ModalForm, public vcl::MessageDispatcher {
 public:
  // What the loading shows outside the context: the group tree it read (on the GUI thread).
  using ShowGroups = std::function<void(const std::vector<DeviceGroupData>& groups)>;
  // Starts the loading thread (not for a form that is only rendered).
  TLoadDataForm(QWidget* owner, PluginContext& context, ShowGroups showGroups, bool startLoading = true);
  ~TLoadDataForm() override;

  void Dispatch(vcl::TMessage& message) override;
  void showProgress(int count, int number);
  void applyLanguageTexts();

  // Results of the four steps (1 complete), for the failure box after the form closed.
  int rightsResult = 0;
  int groupsResult = 0;
  int devicesResult = 0;
  int defaultRightsResult = 0;
  // Whether the groups and the devices came whole; if not, why the first of them did not.
  bool ListsWhole() const { return groupsResult == 1 && devicesResult == 1; }
  qarv::plugin::Outcome listsOutcome = qarv::plugin::Outcome::Done;

  QLabel* imgLoad = nullptr;
  QWidget* Panel1 = nullptr;
  QProgressBar* CGauge1 = nullptr;
  QLabel* lblShow = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}  // Escape does not close it either

 private:
  void loadDataThreadProc();
  void loadOperatorRights();
  void loadDeviceGroups();
  void loadDevices();
  void loadDefaultRights();
  void setGauge(int value);
  void finished();

  PluginContext& context_;
  const ShowGroups showGroups_;
  vcl::FormMessageBridge bridge_{*this};
  // The device map when the loading started: what differs from it at the end was pushed meanwhile.
  std::map<std::string, DeviceData> devicesBefore_;
  std::thread threadHandle;
  bool threadDone_ = false;
};

// The loading form while the start-up shows it; null otherwise.
extern TLoadDataForm* LoadDataForm;
