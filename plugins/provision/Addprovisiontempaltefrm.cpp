#include "plugins/provision/Addprovisiontempaltefrm.h"

#include <unistd.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "plugins/host/langtext.h"
#include "platform/win32/paths.h"
#include "plugins/common/form_help.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/provision/Cfgtemplatecontentfrm.h"
#include "plugins/provision/Templatefrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/form_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/template_requests.h"
#include "plugins/provision/template_rules.h"

namespace qarv::provision {

using namespace provision_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

constexpr std::size_t kNameBytes = 30;
constexpr unsigned kTextLineWithoutRpc = 63102;
constexpr unsigned kTextNothingToConfigure = 45055;
constexpr std::size_t kDescriptionBytes = 256;

// A name the module can also use as its file name: no separator, parent reference, "|" (the
// stored path separator) or control character.
bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == '|' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// Removes the private upload file whatever way the save ends.
class PrivateFile {
 public:
  ~PrivateFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
};

}  // namespace

TAddProvisionTemplateForm::TAddProvisionTemplateForm(QWidget* owner, PluginContext* ctx, int mode)
    : vcl::ModalForm(owner), isAddMode(mode == 1), context(ctx) {
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context, isAddMode ? 59026 : 59027); });
  setWindowTitle(QStringLiteral("Add Config Template"));
  resize(570, 467);
  gbTitle = new QGroupBox(QStringLiteral("Config Template Information"), this);
  lblName = new QLabel(QStringLiteral("Template Name"), gbTitle);
  edtName = new QLineEdit(gbTitle);
  edtName->setMaxLength(static_cast<int>(kNameBytes));
  lblType = new QLabel(QStringLiteral("Template Type"), gbTitle);
  combType = new QComboBox(gbTitle);
  lblContent = new QLabel(QStringLiteral("Content"), gbTitle);
  memContent = new QPlainTextEdit(gbTitle);
  memContent->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lblDescription = new QLabel(QStringLiteral("Description"), gbTitle);
  memDesc = new QPlainTextEdit(gbTitle);
  memDesc->setFixedHeight(70);
  Label1 = new QLabel(QStringLiteral("*"), gbTitle);
  Label2 = new QLabel(QStringLiteral("*"), gbTitle);
  for (QLabel* mark : {Label1, Label2}) mark->setStyleSheet(QStringLiteral("color: red;"));
  btnEdit = new QPushButton(QStringLiteral("Edit"), gbTitle);
  btnImport = new QPushButton(QStringLiteral("Import"), gbTitle);
  btnConfig = new QPushButton(QStringLiteral("Config"), gbTitle);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);

  auto* grid = new QGridLayout(gbTitle);
  grid->addWidget(lblName, 0, 0);
  grid->addWidget(edtName, 0, 1);
  grid->addWidget(Label1, 0, 2);
  grid->addWidget(lblType, 1, 0);
  grid->addWidget(combType, 1, 1);
  grid->addWidget(lblContent, 2, 0, Qt::AlignTop);
  grid->addWidget(memContent, 2, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(Label2);
  side->addWidget(btnEdit);
  side->addWidget(btnImport);
  side->addWidget(btnConfig);
  side->addStretch(1);
  grid->addLayout(side, 2, 2);
  grid->addWidget(lblDescription, 3, 0, Qt::AlignTop);
  grid->addWidget(memDesc, 3, 1);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbTitle, 1);
  all->addLayout(buttons);

  // Named as the operator day's driver finds them.
  setObjectName("AddProvisionTemplateForm");
  edtName->setObjectName("edtName");
  combType->setObjectName("combType");
  memContent->setObjectName("memContent");
  memDesc->setObjectName("memDesc");
  btnEdit->setObjectName("btnEdit");
  btnConfig->setObjectName("btnConfig");
  btnOk->setObjectName("btnOk");
  btnCancel->setObjectName("btnCancel");

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

  InitGUILanguageResource();
  GTemplateContentMap::getInstance();

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
  connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
  connect(combType, &QComboBox::currentIndexChanged, this, [this] { combTypeChange(); });
}

TAddProvisionTemplateForm::~TAddProvisionTemplateForm() { GTemplateContentMap::releaseInstance(); }

void TAddProvisionTemplateForm::InitGUILanguageResource() {
  QSignalBlocker block(combType);
  // The two types are offered with or without a language library.
  combType->addItems({LangText(45040), LangText(45050)});
  combType->setCurrentIndex(0);
  if (!qarv::plugin::LanguageModule()) {
    if (!isAddMode) setWindowTitle(QStringLiteral("Modify Config Template"));
    return;
  }
  setWindowTitle(LangText(isAddMode ? 45010 : 45011));
  gbTitle->setTitle(LangText(45012));
  lblName->setText(LangText(45003));
  lblType->setText(LangText(45004));
  lblContent->setText(LangText(45007));
  lblDescription->setText(LangText(45024));
  btnEdit->setText(LangText(45044));
  btnImport->setText(LangText(45043));
  btnConfig->setText(LangText(45053));
  btnOk->setText(LangText(45029));
  btnCancel->setText(LangText(45030));
}

std::string TAddProvisionTemplateForm::contentText() const { return MemoText(memContent); }

void TAddProvisionTemplateForm::setContentText(const std::string& text) { SetMemoText(memContent, text); }

bool TAddProvisionTemplateForm::writeContentFile(std::string& path) {
  // The private copy of a type-0 content lives in the installation's tmp folder (wherever the
  // client was started from) until its upload is over.
  std::string pattern = qarv::win32::installFolder("tmp") + "/templateXXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  path = pattern;
  const std::string text = contentText();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == text.size();
}

void TAddProvisionTemplateForm::btnOkClick() {
  const std::string name = qarv::plugin::TrimText(edtName->text());
  if (!isPlainFileName(name)) {
    if (edtName->isEnabled()) edtName->setFocus();
    Box(this, 45013);
    return;
  }
  if (name.size() > kNameBytes) {
    edtName->setFocus();
    BoxText(this, LoadLangFormat(18, "%lld", static_cast<long long>(kNameBytes)), vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  if (isAddMode && addedId_ == 0 && GTemplateDeque::getInstance()->isNameExist(name)) {
    edtName->setFocus();
    Box(this, 45015);
    return;
  }
  const std::string content = contentText();
  const int type = combType->currentIndex();
  PrivateFile privateCopy;
  std::string path;
  if (type == 0) {
    if (content.empty() || content.size() > template_format::kMaxContentBytes) {
      memContent->setFocus();
      Box(this, 45014);
      return;
    }
    if (refusedContent(parseContent(true))) return;
    // Typed lines keep the same value rules as the editor's.
    if (const std::string refusal = template_rules::contentValueRefusal(content); !refusal.empty()) {
      memContent->setFocus();
      BoxText(this, refusal, vcl::MB_OK | vcl::MB_ICONWARNING);
      return;
    }
  } else if (type == 1) {
    path = importFileName;
    // A new configuration-file template without its file would be of no use.
    if (isAddMode && addedId_ == 0 && (path.empty() || content.empty())) {
      memContent->setFocus();
      Box(this, 45014);
      return;
    }
  }
  const std::string description = memDesc->toPlainText().toStdString();
  if (description.size() > kDescriptionBytes) {
    memDesc->setFocus();
    Box(this, 45037);
    return;
  }
  if (type == 0) {
    if (!writeContentFile(privateCopy.path)) {
      Box(this, 8);
      return;
    }
    path = privateCopy.path;
  }

  const HubAddress hub = AddressOf(context);
  templateRecord.name = name;
  templateRecord.type = type;
  templateRecord.createTime = 0;
  templateRecord.description = description;
  int saved = 0;
  if (!isAddMode) {
    templateRecord.id = templateId;
    DevTemplateData record = templateRecord;
    qarv::plugin::ChangedMeanwhile who;
    saved = CallOffGuiThread([&] { return modifyConfigTemplateRequest(hub.host, hub.port, hub.login, record, &who); });
    if (qarv::plugin::TellChangedMeanwhile(this, saved, who)) {
      // Another operator's change came first: it stays, and this form's copy is not sent.
      changedMeanwhile = true;
      return;
    }
    templateRecord = record;
    // A refused change must not show in the library as if it had been made.
    if (saved == 1) GTemplateDeque::getInstance()->updateTemplate(templateRecord);
  } else if (addedId_ != 0) {
    // The template was added by an earlier OK whose upload failed: only the upload is left.
    templateRecord.id = addedId_;
    saved = 1;
  } else {
    DevTemplateData record = templateRecord;
    saved = CallOffGuiThread([&] { return addConfigTemplateRequest(hub.host, hub.port, hub.login, record); });
    if (saved == kTemplateNameInUse) {
      // Taken by another operator after this client's list was read: nothing was added, and the
      // form stays as it was for another name.
      edtName->setFocus();
      Box(this, 45015);
      return;
    }
    if (saved != 1) saved = 0;
    templateRecord = record;
    if (saved != 0) {
      addedId_ = templateRecord.id;
      // What the module holds now stays as it is until the content is in.
      edtName->setEnabled(false);
      combType->setEnabled(false);
      memDesc->setReadOnly(true);
    }
  }
  if (saved != 0 && !content.empty()) {
    int id = templateRecord.id, seq = templateRecord.modifySeq;
    const int operation = isAddMode ? 0 : 1;
    qarv::plugin::ChangedMeanwhile who;
    const int uploaded = CallOffGuiThread(
        [&] { return addTemplateContentRequest(hub.host, hub.port, hub.login, operation, path, id, seq, &who); });
    if (qarv::plugin::TellChangedMeanwhile(this, uploaded, who)) {
      // Another operator's change came between this form's two requests: their content stays.
      changedMeanwhile = true;
      return;
    }
    if (uploaded != 1) saved = 0;
    templateRecord.modifySeq = seq;
    if (uploaded == 1 && !isAddMode) GTemplateDeque::getInstance()->updateTemplate(templateRecord);
  }
  if (saved == 0) {
    Box(this, 8);
    return;
  }
  if (isAddMode) GTemplateDeque::getInstance()->addTemplate(true, templateRecord);
  Box(this, 9);
  SetModalResult(vcl::mrOk);
}

void TAddProvisionTemplateForm::btnCancelClick() { SetModalResult(vcl::mrCancel); }

void TAddProvisionTemplateForm::importFile(const std::string& path) {
  if (combType->currentIndex() != 0) {
    memContent->clear();
    importFileName = path;
    memContent->setPlainText(QText(importFileName));
    return;
  }
  // The content box keeps at most 65535 bytes: a larger file is refused before it is read, and
  // the box keeps what it held.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    memContent->clear();
    importFileName = path;
    return;
  }
  std::string bytes;
  char buffer[4096];
  std::size_t n = 0;
  while (bytes.size() <= template_format::kMaxContentBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.append(buffer, n);
  std::fclose(f);
  if (bytes.size() > template_format::kMaxContentBytes) {
    memContent->setFocus();
    Box(this, 45014, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  importFileName = path;
  // Up to the first zero byte, as the box would take it.
  setContentText(bytes.substr(0, bytes.find('\0')));
}

void TAddProvisionTemplateForm::btnImportClick() {
  OpenDialog1->setNameFilter(QStringLiteral("config file(*.cfg)"));
  if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
  importFile(OpenDialog1->selectedFiles().first().toStdString());
}

int TAddProvisionTemplateForm::parseContent(bool validateOnly) {
  return template_format::parseContent(contentText(), validateOnly ? nullptr : GTemplateContentMap::getInstance());
}

bool TAddProvisionTemplateForm::refusedContent(int verdict) {
  if (verdict == template_format::kContentGood) return false;
  memContent->setFocus();
  Box(this, verdict == template_format::kContentNoRpc ? kTextLineWithoutRpc : 45048);
  return true;
}

bool TAddProvisionTemplateForm::contentWithinLimit() {
  if (contentText().size() <= template_format::kMaxContentBytes) return true;
  memContent->setFocus();
  Box(this, 45014, vcl::MB_OK | vcl::MB_ICONWARNING);
  return false;
}

void TAddProvisionTemplateForm::btnEditClick() {
  // The editor and the value form build rows and controls line by line: never past the limit.
  if (!contentWithinLimit()) return;
  GTemplateContentMap::getInstance()->clear();
  // Lines without an operation open in the editor, which gives them one before it finishes.
  const int verdict = parseContent(false);
  if (verdict != template_format::kContentNoRpc && refusedContent(verdict)) return;
  CfgTemplateContentForm = new TCfgTemplateContentForm(this);
  TCfgTemplateContentForm* editor = CfgTemplateContentForm;
  editor->ShowModal();
  CfgTemplateContentForm = nullptr;
  delete editor;
}

void TAddProvisionTemplateForm::btnConfigClick() {
  if (!contentWithinLimit()) return;
  templateNodes.clear();
  TemplateForm = new TTemplateForm(this, this);
  TTemplateForm* form = TemplateForm;
  // A content without a value to set would open a form with nothing in it.
  const bool values = !form->editControls.empty() || !form->choiceControls.empty();
  if (values) form->ShowModal();
  TemplateForm = nullptr;
  delete form;
  if (!values) {
    templateNodes.clear();
    Box(this, kTextNothingToConfigure);
    return;
  }
  if (!templateNodes.empty()) applyTemplateNodes();
}

void TAddProvisionTemplateForm::applyTemplateNodes() {
  setContentText(template_format::applyTemplateNodes(contentText(), templateNodes));
}

void TAddProvisionTemplateForm::combTypeChange() {
  const int index = combType->currentIndex();
  if (index == 0) {
    btnEdit->setEnabled(true);
    btnImport->setEnabled(true);
    memContent->clear();
    memContent->setEnabled(true);
  } else if (index == 1) {
    btnEdit->setEnabled(false);
    btnImport->setEnabled(true);
    memContent->clear();
    memContent->setEnabled(false);
  }
}

}  // namespace qarv::provision
