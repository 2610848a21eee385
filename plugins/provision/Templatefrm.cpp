#include "plugins/provision/Templatefrm.h"

#include <cstdio>

#include "plugins/host/langtext.h"
#include "plugins/common/value_rules.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/form_parts.h"
#include "plugins/provision/template_rules.h"

namespace qarv::provision {

using namespace provision_forms;
using qarv::plugin::LangText;

namespace {
constexpr int kFormWidth = 457;
}

TTemplateForm::TTemplateForm(QWidget* owner, TAddProvisionTemplateForm* source)
    : vcl::ModalForm(owner), sourceForm(source) {
  setWindowTitle(LangText(45054));
  setFixedWidth(kFormWidth);
  readTemplateLines();
  const bool chinese = source && source->context && source->context->IsChinese();
  paramLabels = template_rules::loadParamLabels(template_rules::typeSectionName(templateType),
                                                source ? source->templateNodes : std::vector<_TemplateNode>{}, chinese);
  buildParamControls();
  valuesConfirmed = 0;
}

TTemplateForm::~TTemplateForm() = default;

void TTemplateForm::readTemplateLines() {
  if (!sourceForm) return;
  std::vector<std::string> lines;
  bool fromFile = false;
  const std::string content = sourceForm->contentText();
  if (!content.empty()) {
    lines = template_format::textLines(content);
  } else if (!sourceForm->importFileName.empty()) {
    if (std::FILE* f = std::fopen(sourceForm->importFileName.c_str(), "rb")) {
      lines = template_format::fileLines(f);
      std::fclose(f);
      fromFile = true;
    }
  }
  auto nodes = template_format::readTemplateNodes(lines, fromFile, [this](const std::string& path) {
    if (templateType == -1) templateType = template_rules::detectTemplateType(path);
  });
  for (auto& n : nodes) sourceForm->templateNodes.push_back(n);
}

void TTemplateForm::buildParamControls() {
  int top = 10;
  std::string headerPath;
  auto labelOf = [this](const std::string& key) { return ContentQText(paramLabels[key]); };
  if (sourceForm) {
    for (_TemplateNode& node : sourceForm->templateNodes) {
      if (node.paramName.empty()) continue;
      if (node.objectPath != headerPath) {
        headerPath = node.objectPath;
        auto* header = new QLabel(labelOf(node.objectPath), this);
        header->setGeometry(24, top, 800, 20);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        labelControls.push_back(header);
        top += 25;
      }
      auto* name = new QLabel(labelOf(node.paramName), this);
      name->setGeometry(24, top, 300, 20);
      labelControls.push_back(name);
      const std::vector<std::string> choices = template_rules::paramChoices(node.paramName, node.paramType);
      if (choices.empty()) {
        auto* edit = new QLineEdit(ContentQText(node.paramValue), this);
        edit->setGeometry(240, top, 150, 20);
        node.controlKind = 0;
        editControls.push_back(edit);
      } else {
        auto* choice = new QComboBox(this);
        choice->setGeometry(240, top, 150, 20);
        for (const std::string& c : choices) choice->addItem(ContentQText(c));
        int selected = 0;
        if (node.paramType == "boolean") {
          // "true" and "false" are booleans too; any other text is shown as it stands, so that OK
          // refuses it by name rather than turning it into a choice the operator never made.
          if (qarv::plugin::BooleanText(node.paramValue)) {
            selected = qarv::plugin::BooleanTrue(node.paramValue) ? 0 : 1;
          } else {
            choice->addItem(ContentQText(node.paramValue));
            selected = 2;
          }
        } else {
          for (int i = 0; i < static_cast<int>(choices.size()); ++i)
            if (choices[i] == node.paramValue) selected = i;
        }
        choice->setCurrentIndex(selected);
        node.controlKind = 1;
        choiceControls.push_back(choice);
      }
      // The name label ends where the control begins.
      labelControls.back()->setFixedWidth(210);
      top += 25;
    }
  }
  okButton = new QPushButton(LangText(45029), this);
  okButton->setGeometry(160, top + 5, 75, 25);
  cancelButton = new QPushButton(LangText(45030), this);
  cancelButton->setGeometry(240, top + 5, 75, 25);
  connect(okButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
  setFixedHeight(top + 80);
}

void TTemplateForm::storeParamValues() {
  if (!sourceForm) return;
  std::size_t e = 0, c = 0;
  for (_TemplateNode& node : sourceForm->templateNodes) {
    if (node.controlKind == 0 && e < editControls.size()) {
      node.paramValue = ContentBytes(editControls[e++]->text());
    } else if (node.controlKind == 1 && c < choiceControls.size()) {
      const QComboBox* choice = choiceControls[c++];
      const QString text = choice->currentText();
      if (node.paramType == "boolean") {
        // A value kept as it was shown stays as written ("true" stays "true"); a changed one is 1 or 0.
        const int index = choice->currentIndex();
        if (index == 2) continue;
        if (qarv::plugin::BooleanText(node.paramValue) && qarv::plugin::BooleanTrue(node.paramValue) == (index == 0))
          continue;
        node.paramValue.assign(1, index == 0 ? '1' : '0');
      } else
        node.paramValue = ContentBytes(text);
    }
  }
}

void TTemplateForm::OkButtonClick() {
  storeParamValues();
  const auto check = template_rules::checkParamValues(template_rules::typeSectionName(templateType),
                                                      sourceForm ? sourceForm->templateNodes
                                                                 : std::vector<_TemplateNode>{},
                                                      paramLabels);
  valuesConfirmed = check.passed ? 1 : 0;
  if (!check.passed) {
    BoxText(this, check.message);
    return;
  }
  SetModalResult(vcl::mrOk);
}

void TTemplateForm::CancelButtonClick() { SetModalResult(vcl::mrCancel); }

void TTemplateForm::freeParamControls() {
  // Later: the button whose click closes the form is still on the stack.
  for (QLabel* l : labelControls) l->deleteLater();
  for (QLineEdit* e : editControls) e->deleteLater();
  for (QComboBox* c : choiceControls) c->deleteLater();
  labelControls.clear();
  editControls.clear();
  choiceControls.clear();
  if (okButton) okButton->deleteLater();
  if (cancelButton) cancelButton->deleteLater();
  okButton = cancelButton = nullptr;
}

void TTemplateForm::FormCloseQuery() {
  if (closed_) return;
  closed_ = true;
  freeParamControls();
  if (valuesConfirmed == 0 && sourceForm) sourceForm->templateNodes.clear();
}

void TTemplateForm::done(int result) {
  FormCloseQuery();
  vcl::ModalForm::done(result);
}

}  // namespace qarv::provision
