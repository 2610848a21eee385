#pragma once
// Adds a configuration template or changes one: name, type, content and description checked as
// the module counts them, the add or modify request, then the content uploaded from a private
// file under ../tmp (never the module's own file) and the cache given the new template.
// Easy to get wrong: after an add whose upload failed the template exists at the module; the
// next OK uploads to the kept id instead of adding the name a second time.
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"
#include "plugins/provision/template_content_map.h"
#include "plugins/provision/template_format.h"

namespace qarv::provision {

class TAddProvisionTemplateForm : public vcl::ModalForm {
 public:
  // mode 1 adds a template, mode 0 changes the one of `templateId`.
  TAddProvisionTemplateForm(QWidget* owner, PluginContext* context, int mode);
  ~TAddProvisionTemplateForm() override;

  QGroupBox* gbTitle;
  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblType;
  QComboBox* combType;
  QLabel* lblContent;
  QPlainTextEdit* memContent;
  QLabel* lblDescription;
  QPlainTextEdit* memDesc;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* btnEdit;
  QPushButton* btnImport;
  QPushButton* btnConfig;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QFileDialog* OpenDialog1;

  std::string importFileName;
  std::vector<_TemplateNode> templateNodes;
  bool isAddMode;
  int templateId = 0;
  // In modify mode: the template as it was opened (its change counter goes with the save).
  DevTemplateData templateRecord;
  // A save was refused because another operator changed the template after it was opened.
  bool changedMeanwhile = false;
  PluginContext* context;

  void btnOkClick();
  void btnCancelClick();
  void btnEditClick();
  void btnImportClick();
  void btnConfigClick();
  void combTypeChange();

  // 0 when the content is good, else the verdict of the refused line (template_format's
  // ContentVerdict); fills GTemplateContentMap unless `validateOnly`.
  int parseContent(bool validateOnly);
  void applyTemplateNodes();
  // The content box's lines joined by CR LF, its bytes as they are.
  std::string contentText() const;
  void setContentText(const std::string& text);
  // Reads an imported file into the content box (type 0; a file over 65535 bytes is refused with
  // text 45014 before it is read whole) or shows its path (type 1).
  void importFile(const std::string& path);

 private:
  void InitGUILanguageResource();
  bool writeContentFile(std::string& path);
  // False, with text 45014, when the content is longer than a template may be.
  bool contentWithinLimit();
  // True, with the verdict's text and the focus in the content box, when `verdict` refuses.
  bool refusedContent(int verdict);
  // The template exists at the module after an add whose upload failed (0: not yet).
  int addedId_ = 0;
};

}  // namespace qarv::provision
