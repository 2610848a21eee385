#pragma once
// A client context without the main window, for plug-in tests and the screens tool: hand-overs
// run on the thread that created it (through its event loop), the list selection and the
// language flag are set by the owner, and a change of the devices is counted.
#include <QObject>
#include <atomic>
#include <memory>

#include "plugins/host/handover.h"
#include "plugins/host/plugin_context.h"

class QWidget;

// Shows the form, draws it to <outDir>/<name>_<en|zh>.png and hides it again.
void SaveFormPicture(QWidget& form, const std::string& outDir, const char* name, bool chinese);

class StandaloneContext : public PluginContext {
 public:
  StandaloneContext();
  ~StandaloneContext() override;

  std::vector<std::string> SelectedListDeviceKeys() const override { return listSelection; }
  bool IsChinese() const override { return chinese; }
  QWidget* OwnerWindow() const override { return owner; }
  void NotifyDevicesChanged() override { ++devicesChangedCount; }
  // No tree here: the changes are kept in the order they came (tests look at them).
  void ApplyGroupChange(int change, const DeviceGroupData& group) override { groupChanges.emplace_back(change, group); }
  void HandOver(std::function<void(PluginContext&)> change) override;
  bool HandOverAndWait(std::function<void(PluginContext&)> change) override;

  // For drawing forms with the client's data and no hub: the login, devices and groups of
  // `client`, a hub address that refuses at once, and the language flag.
  void CopyForScreens(const PluginContext& client, bool inChinese);

  std::vector<std::string> listSelection;
  bool chinese = false;
  QWidget* owner = nullptr;
  std::atomic<int> devicesChangedCount{0};
  std::vector<std::pair<int, DeviceGroupData>> groupChanges;  // GUI thread

 private:
  QObject receiver_;
  GuiHandOver handOver_{&receiver_};
};
