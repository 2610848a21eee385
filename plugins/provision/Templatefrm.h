#pragma once
// The value form of a template: one labelled edit box or choice list per RPC line that names a
// parameter, built at run time from the add dialog's content (or its imported file); OK writes
// the values into the add dialog's line list when they keep the rules of templateParam.ini.
// Easy to get wrong: closing in any way without a passed check empties the add dialog's list,
// which tells the add dialog that nothing was confirmed.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/modalresult.h"
#include "plugins/provision/template_format.h"

namespace qarv::provision {

class TAddProvisionTemplateForm;

class TTemplateForm : public vcl::ModalForm {
 public:
  TTemplateForm(QWidget* owner, TAddProvisionTemplateForm* source);
  ~TTemplateForm() override;

  std::map<std::string, std::string> paramLabels;
  std::vector<QLabel*> labelControls;
  std::vector<QLineEdit*> editControls;
  std::vector<QComboBox*> choiceControls;
  int templateType = -1;
  int valuesConfirmed = 0;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  TAddProvisionTemplateForm* sourceForm;

  void readTemplateLines();
  void buildParamControls();
  void OkButtonClick();
  void CancelButtonClick();
  void storeParamValues();
  void freeParamControls();

 protected:
  void done(int result) override;

 private:
  void FormCloseQuery();
  bool closed_ = false;
};

}  // namespace qarv::provision
