#pragma once
// The system parameters: shown from the module when the form opens, checked field by field on OK,
// sent whole; a stored change reaches the client's keep-alive and idle lock at once.
// Easy to get wrong: the five file-server controls follow the two lists (server on or off,
// authentication mode) after every change and every showing of the record; and the form says it
// ended with OK when a save succeeded while it was open, whatever closed it.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/admin_requests.h"

namespace qarv::admin {

class TSysParameterForm : public vcl::ModalForm {
 public:
  TSysParameterForm(QWidget* owner, PluginContext* context);

  QTabWidget* PageControl1;
  QWidget* BaseParameter;
  QWidget* AdvanceParameter;
  QGroupBox* GroupBox1;
  QLabel* lblOperatorIdle;
  QLineEdit* edtOperatorIdle;
  QLabel* lblOperatorSame;
  QComboBox* cmbOperSame;
  QLabel* lblHeartTime;
  QLineEdit* edtHeartTime;
  QGroupBox* GroupBox2;
  QLabel* lblFileSatus;
  QComboBox* cmbFileStatus;
  QLabel* lblFileIP;
  QLineEdit* edtFileIP;
  QLabel* lblFilePort;
  QLineEdit* edtFilePort;
  QLabel* lblFileMode;
  QComboBox* cmbFileMode;
  QLabel* lblFileName;
  QLineEdit* edtFileName;
  QLabel* lblFilePassword;
  QLineEdit* edtFilePassword;
  QGroupBox* GroupBox3;
  QLabel* lblStatusPolling;
  QLineEdit* edtStatusPoll;
  QLabel* lblSettingPolling;
  QLineEdit* edtConfigPoll;
  QGroupBox* GroupBox4;
  QLabel* lblCycleNotifyTime;
  QLineEdit* edtCycleNotifyTime;
  QGroupBox* GroupBox5;
  QLabel* lblConnUserName;
  QLineEdit* edtConnUserName;
  QLabel* lblConnPassword;
  QLineEdit* edtConnPassword;
  QGroupBox* GroupBox6;
  QLabel* lblAddCPEDevice;
  QComboBox* cmbCPEDevice;
  QLabel* lblAddCPEHint;
  QGroupBox* GroupBox7;
  QLabel* lblPasswordStatus;
  QComboBox* cmbPassStatus;
  QLabel* lblPassword;
  QLineEdit* edtPassword;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  SystemParam stored;
  PluginContext* context;
  TRightsTable rightsTable;
  // True once a save was accepted while the form was open.
  bool saved = false;

  void btnOkClick();
  void btnCancelClick();
  void cmbFileStatusChange();
  void cmbFileModeChange();
  void FormHelp();
  // Shows the stored record in the controls.
  void showRecord();

 protected:
  void reject() override;

 private:
  void InitGUILanguageResource();
  void fillLists();
  void alignLabelColumns();
  bool readRecord(SystemParam& p);
  // Shows the field's page, focuses it and says what is wrong with it there.
  void refuseField(QWidget* control, const QLabel* label, unsigned textId);
  void refuseField(QWidget* control, const QLabel* label, const std::string& what);
  // True (after naming the field and its range) when the edit's number lies outside [low, high].
  bool refusedRange(long long low, long long high, QLineEdit* edit, const QLabel* label);
};

extern TSysParameterForm* SysParameterForm;

}  // namespace qarv::admin
