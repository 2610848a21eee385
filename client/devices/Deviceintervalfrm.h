#pragma once
// The inform-interval and poll-interval dialogs: one number field checked against the interval's
// range, then the batch form in the dialog's mode for the records taken when the dialog opened.
// The two are twins that differ only in their table (texts, range, mode).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "plugins/host/device_records.h"
#include "platform/vcl/modalresult.h"

class PluginContext;

struct IntervalDialogKind {
  int mode;            // batch mode: 1 inform, 2 poll
  int minimum;
  const char* caption;
  const char* label;
  unsigned textBase;   // caption; +1 label, +2 OK, +3 Cancel, +4 empty field, +5 range
};

class TDeviceIntervalForm : public vcl::ModalForm {
 public:
  TDeviceIntervalForm(QWidget* owner, PluginContext& context, const IntervalDialogKind& kind);

  QLabel* lblInterval = nullptr;
  QLineEdit* edtInterval = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  // The selected devices' records as the map held them when the dialog opened.
  std::vector<DeviceData> devices;

  void btnOKClick();

 private:
  PluginContext& context_;
  IntervalDialogKind kind_;
};

class TDeviceInformSettingForm : public TDeviceIntervalForm {
 public:
  TDeviceInformSettingForm(QWidget* owner, PluginContext& context);
};

class TDevicePollSettingForm : public TDeviceIntervalForm {
 public:
  TDevicePollSettingForm(QWidget* owner, PluginContext& context);
};
