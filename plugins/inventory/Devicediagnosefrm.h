#pragma once
// IP-ping diagnostics: the operator picks devices, chooses each device's interface in the list
// and starts one test per device at the module; the result form then shows the pushed results.
// Easy to get wrong: the interface names travel as the English texts "WAN interface" and
// "LAN interface" in every language, and a refused start stops the tests already started.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/Listviewex.h"
#include "plugins/inventory/records.h"

namespace qarv::inventory {

class TDeviceDiagnoseForm : public vcl::ModalForm {
 public:
  TDeviceDiagnoseForm(QWidget* owner, PluginContext* context);
  ~TDeviceDiagnoseForm() override;

  QGroupBox* gbIPPingParamrters;
  QLineEdit* edtTimeout;
  QLineEdit* edtDataPacket;
  QLineEdit* edtTimes;
  QLineEdit* edtDSCP;
  QLineEdit* edtHost;
  QGroupBox* gdDeviceList;
  QPushButton* btnSelectDevice;
  QPushButton* btnRemoveDevice;
  QLabel* lblReplaces;  // a new pick replaces the list, as the configuration deploy says
  QTreeWidget* lvDeviceList;
  QComboBox* combInterface;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  std::vector<DeviceData> rowDevices;
  std::vector<DeviceDiagnoseData> tests;
  ListViewEx cellEditor;

  void btnSelectDeviceClick();
  // The picker's result as the select button takes it: each marked device becomes a row.
  void TakePickedDevices(const std::vector<DeviceData>& devices, const std::vector<int>& marks);
  void btnRemoveDeviceClick();
  void lvDeviceListClick(QPoint at);
  void combInterfaceExit();
  void bbtnOkClick();

  // Opens the result form once every test was accepted; replaced by tests that drive it.
  std::function<void()> openResultForm;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ResetCellEditor();
  PluginContext* context_;
};

extern "C" {
#pragma GCC visibility push(default)
extern TDeviceDiagnoseForm* _DeviceDiagnoseForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
