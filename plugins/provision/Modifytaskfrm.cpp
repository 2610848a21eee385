#include "plugins/provision/Modifytaskfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/content_forms.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/task_texts.h"
#include "plugins/provision/template_requests.h"

namespace qarv::provision {

using namespace qarv::admin;

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

TModifyTaskFrom::TModifyTaskFrom(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setObjectName("ModifyTaskForm");
  resize(860, 600);
  gbTitle = new QGroupBox(this);
  lblTaskSatus = new QLabel(gbTitle);
  lblStatus = new QLabel(gbTitle);
  lblTaskName = new QLabel(gbTitle);
  lblName = new QLabel(gbTitle);
  lblTaskType = new QLabel(gbTitle);
  lblType = new QLabel(gbTitle);
  lblDispatchType = new QLabel(gbTitle);
  cmbWay = new QComboBox(gbTitle);
  lblDispatchTime = new QLabel(gbTitle);
  cmbTime = new QComboBox(gbTitle);
  edtTime = new QLineEdit(gbTitle);
  edtTime->setMaxLength(30);
  lblTime = new QLabel(gbTitle);
  lblDeployContent = new QLabel(QStringLiteral("Content"), gbTitle);
  edtContent = new QLineEdit(gbTitle);
  edtContent->setReadOnly(true);
  btnDetail = new QPushButton(QStringLiteral("..."), gbTitle);
  btnDetail->setFixedWidth(36);
  lblDescription = new QLabel(gbTitle);
  memDesc = new QPlainTextEdit(gbTitle);
  memDesc->setFixedHeight(64);
  auto* grid = new QGridLayout(gbTitle);
  grid->addWidget(lblTaskSatus, 0, 0);
  grid->addWidget(lblStatus, 0, 1);
  grid->addWidget(lblTaskName, 0, 2);
  grid->addWidget(lblName, 0, 3);
  grid->addWidget(lblTaskType, 1, 0);
  grid->addWidget(lblType, 1, 1);
  grid->addWidget(lblDispatchType, 1, 2);
  grid->addWidget(cmbWay, 1, 3);
  grid->addWidget(lblDispatchTime, 2, 0);
  grid->addWidget(cmbTime, 2, 1);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(edtTime, 1);
  timeRow->addWidget(lblTime);
  grid->addLayout(timeRow, 2, 2, 1, 2);
  grid->addWidget(lblDeployContent, 3, 0);
  auto* contentRow = new QHBoxLayout;
  contentRow->addWidget(edtContent, 1);
  contentRow->addWidget(btnDetail);
  grid->addLayout(contentRow, 3, 1, 1, 3);
  grid->addWidget(lblDescription, 4, 0, Qt::AlignTop);
  grid->addWidget(memDesc, 4, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  gbDeviceList = new TTaskDeviceList(this, context);
  btnOk = new QPushButton(this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(this);
  auto* okRow = new QHBoxLayout;
  okRow->addStretch(1);
  okRow->addWidget(btnOk);
  okRow->addWidget(btnCancel);
  lblStatus->setObjectName("lblStatus");
  memDesc->setObjectName("memDesc");
  btnOk->setObjectName("btnOk");
  btnCancel->setObjectName("btnCancel");
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbTitle);
  all->addWidget(gbDeviceList, 1);
  all->addLayout(okRow);

  // Without a language library the built-in English texts of the same ids.
  setWindowTitle(LangText(47020));
  gbTitle->setTitle(LangText(47021));
  lblTaskSatus->setText(LangText(47005));
  lblTaskName->setText(LangText(47003));
  lblTaskType->setText(LangText(47004));
  lblDispatchType->setText(LangText(47022));
  lblDispatchTime->setText(LangText(47023));
  lblTime->setText(LangText(47024));
  lblDescription->setText(LangText(47025));
  btnOk->setText(LangText(47026));
  btnCancel->setText(LangText(47027));
  cmbWay->addItems({LangText(47046), LangText(47047)});
  cmbTime->addItems({LangText(47048), LangText(47049)});
  provision_forms::DigitsOnly(edtTime);
  setTimeEditable(false);

  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  connect(cmbWay, &QComboBox::activated, this, [this] { cmbWayChange(); });
  connect(cmbTime, &QComboBox::activated, this, [this] { cmbTimeChange(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnDetail, &QPushButton::clicked, this, [this] { btnDetailClick(); });
}

std::string TModifyTaskFrom::host() const { return DeployTaskForm ? DeployTaskForm->hubHost : context->hubHost; }
int TModifyTaskFrom::port() const { return DeployTaskForm ? DeployTaskForm->hubPort : context->hubPort; }
std::string TModifyTaskFrom::login() const { return DeployTaskForm ? DeployTaskForm->loginName : context->loginName; }
bool TModifyTaskFrom::readOnly() const { return DeployTaskForm && !DeployTaskForm->taskEditable; }

int TModifyTaskFrom::taskType() const {
  TaskData* t = nullptr;
  return GTaskDeque::getInstance()->findTask(taskId, t) ? t->type : -1;
}

void TModifyTaskFrom::setTimeEditable(bool on) {
  edtTime->setEnabled(on);
  QPalette p = edtTime->palette();
  p.setColor(QPalette::Base, on ? QColor(Qt::white) : p.color(QPalette::Button));
  edtTime->setPalette(p);
}

void TModifyTaskFrom::LoadTaskDevices() {
  const std::string h = context->hubHost;
  const int p = context->hubPort, id = taskId;
  gbDeviceList->LoadTaskDevices([&](std::vector<TaskDeviceData>& rows) {
    return CallOffGuiThread([&] { return queryDeployTaskDevicesRequest(h, p, id, rows); });
  });
  loadedDevices = gbDeviceList->devices;
}

void TModifyTaskFrom::LoadDeployContent() {
  const std::string h = context->hubHost;
  const int p = context->hubPort, id = taskId;
  const int type = taskType();
  if (type == 0) {
    DevTemplateData t;
    if (!CallOffGuiThread([&] { return queryTaskConfigTemplateRequest(h, p, id, t); })) {
      Box(this, 47054, vcl::MB_OK | vcl::MB_ICONWARNING);
      return;
    }
    templateRecord = t;
    lblDeployContent->setText(LangText(47056));
    edtContent->setText(QText(t.name));
  } else if (type == 1) {
    SoftwareData s;
    if (!CallOffGuiThread([&] { return queryTaskSoftwareRequest(h, p, id, s); })) {
      Box(this, 47055, vcl::MB_OK | vcl::MB_ICONWARNING);
      return;
    }
    software = s;
    lblDeployContent->setText(LangText(47057));
    edtContent->setText(QText(s.name));
  }
}

void TModifyTaskFrom::ShowTask(const TaskData& task, bool editable) {
  openedSeq = task.modifySeq;
  lblStatus->setText(TaskStatusText(task.status));
  lblName->setText(QText(task.name));
  lblType->setText(TaskTypeText(task.type));
  if (task.dispatchWay >= 0 && task.dispatchWay < cmbWay->count()) cmbWay->setCurrentIndex(task.dispatchWay);
  if (task.dispatchTime != 0) {
    cmbTime->setCurrentIndex(1);
    edtTime->setText(QString::number(task.dispatchTime));
    setTimeEditable(true);
  }
  memDesc->setPlainText(QText(task.description));
  if (editable) return;
  cmbWay->setEnabled(false);
  cmbTime->setEnabled(false);
  edtTime->setReadOnly(true);
  edtContent->setReadOnly(true);
  memDesc->setReadOnly(true);
  gbDeviceList->SetReadOnly(true);
  btnOk->hide();
}

void TModifyTaskFrom::cmbWayChange() {
  const bool later = cmbWay->currentIndex() != 0;
  cmbTime->setCurrentIndex(later ? 1 : 0);
  setTimeEditable(later);
}

void TModifyTaskFrom::cmbTimeChange() {
  const bool later = cmbTime->currentIndex() != 0;
  cmbWay->setCurrentIndex(later ? 1 : 0);
  setTimeEditable(later);
}

void TModifyTaskFrom::btnCancelClick() { SetModalResult(vcl::mrCancel); }

void TModifyTaskFrom::btnOkClick() {
  if (edtTime->isEnabled() && checkWholeEditRange(1, 43200, edtTime)) return;
  // The module keeps 256 bytes of UTF-8.
  if (provision_forms::Utf8Bytes(memDesc->toPlainText()) > 256) {
    memDesc->setFocus();
    Box(this, 47028, vcl::MB_OK);
    return;
  }
  std::vector<DeviceData>& devices = gbDeviceList->devices;
  if (devices.empty()) {
    Box(this, 48133, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  TaskData* cached = nullptr;
  if (!GTaskDeque::getInstance()->findTask(taskId, cached)) {
    // The task left the list meanwhile: nothing valid to send.
    Box(this, 8, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  TaskData task = *cached;
  const std::string h = host(), l = login();
  const int p = port();
  if (task.type == 1) {
    suitableDeviceTypes = SuitableDeviceTypes(software.suitableDeviceType);
    unsuitableDevices.clear();
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (!IsSuitableDeviceType(suitableDeviceTypes, devices[i].productClass))
        unsuitableDevices.push_back(static_cast<int>(i));
    if (!unsuitableDevices.empty()) {
      gbDeviceList->lvDevice->clearSelection();
      gbDeviceList->SelectDevices(unsuitableDevices);
      if (Box(this, 49034, vcl::MB_YESNO | vcl::MB_ICONQUESTION) == vcl::IDYES) {
        gbDeviceList->lvDevice->clearSelection();
        gbDeviceList->RemoveDevices(unsuitableDevices);
      }
      gbDeviceList->lvDevice->setFocus();
      return;
    }
    const std::string ch = context->hubHost;
    const int cp = context->hubPort;
    SystemParam param;
    if (CallOffGuiThread([&] { return querySystemParamRequest(ch, cp, param); }) == 1 && param.fileStatus == 1) {
      if (Box(this, 26, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDYES)
        LaunchPluginForm("admin_gui.so", "CreateSysParameterForm", qarv::plugin::LanguageModule(), nullptr, context);
      return;
    }
  }
  // Asked before anything is sent: a No leaves the task as the module holds it. A task another
  // operator changed since the form read it is not asked about: its save is refused, naming them.
  const int opened = openedSeq, id = taskId;
  const bool changedSince = CallOffGuiThread([&] {
    std::vector<TaskData> tasks;
    if (queryTaskListRequest(h, p, tasks) != 1) return false;
    for (const TaskData& t : tasks)
      if (t.id == id) return t.modifySeq != opened;
    return false;
  });
  if (!changedSince && !gbDeviceList->RerunConfirmed()) return;
  task.dispatchWay = cmbWay->currentIndex();
  task.dispatchTime = edtTime->isEnabled() ? edtTime->text().toInt() : cmbTime->currentIndex();
  task.description = Utf8(memDesc->toPlainText());
  // The list behind may have been read again since the form opened: the save is of what it showed.
  task.modifySeq = openedSeq;
  TaskData stored;
  qarv::plugin::ChangedMeanwhile who;
  const int changed = CallOffGuiThread([&] { return modifyTaskReadBackRequest(h, p, l, task, 3, stored, &who); });
  // The list behind shows the task as the module holds it (its status and result are the module's).
  if (stored.id != 0) GTaskDeque::getInstance()->updateTask(stored);
  // Another operator's change (of the task or its devices) stays; none of this form's is sent.
  if (qarv::plugin::TellChangedMeanwhile(this, changed, who)) return;
  if (changed == 1 && stored.id != 0) openedSeq = stored.modifySeq;
  if (changed != 1) {
    Box(this, 8, vcl::MB_OK);
    return;
  }
  if (softwareChanged) {
    const int softwareId = software.id;
    if (CallOffGuiThread([&] { return modifyDeployTaskSoftwareRequest(h, p, l, taskId, softwareId); }) == 0) {
      Box(this, 8, vcl::MB_OK | vcl::MB_ICONWARNING);
      return;
    }
  }
  if (gbDeviceList->devicesChanged) {
    const std::vector<DeviceData> list = devices, old = loadedDevices;
    // The devices are the rest of this change: they carry the counter the change left, so that
    // another operator's change that came between is not saved over.
    int seq = qarv::plugin::SeqAfterSave(task.modifySeq);
    const int rewritten = CallOffGuiThread([&] {
      const int removed = deleteDeployTaskDevicesRequest(h, p, l, id, &seq, &who);
      if (removed != 1) return removed;
      const int added = addTaskDevicesRequest(h, p, l, id, list, 0, &seq, &who);
      if (added == 1 || added == qarv::plugin::kChangedMeanwhile) return added;
      // The task must not stay without devices: the ones it held go back.
      deleteDeployTaskDevicesRequest(h, p, l, id, &seq);
      if (!old.empty()) addTaskDevicesRequest(h, p, l, id, old, 0, &seq);
      return 0;
    });
    // What the task's counter is now: the list behind opens the next change with it.
    openedSeq = seq;
    TaskData* held = nullptr;
    if (GTaskDeque::getInstance()->findTask(id, held)) held->modifySeq = seq;
    if (qarv::plugin::TellChangedMeanwhile(this, rewritten, who)) return;
    if (rewritten != 1) {
      Box(this, 8, vcl::MB_OK | vcl::MB_ICONWARNING);
      return;
    }
    loadedDevices = list;
  }
  Box(this, 9, vcl::MB_OK);
  SetModalResult(vcl::mrOk);
}

void TModifyTaskFrom::btnDetailClick() {
  const int type = taskType();
  const bool view = readOnly();
  if (type == 0) {
    std::string content;
    if (templateRecord.type == 0) {
      const std::string h = context->hubHost;
      const int p = context->hubPort, id = templateRecord.id;
      if (!CallOffGuiThread([&] { return exportTemplateContentRequest(h, p, id, content); })) {
        Box(this, 8, vcl::MB_OK);
        return;
      }
    }
    DevTemplateData saved;
    if (provision_forms::OpenTemplateDialog(this, context, templateRecord, content, view, saved))
      templateRecord = saved;
  } else if (type == 1) {
    SoftwareData chosen;
    if (!provision_forms::PickSoftware(this, context, view, chosen)) return;
    // Another image of the same name is a change too.
    if (chosen.id != software.id || QText(chosen.name) != edtContent->text()) softwareChanged = 1;
    software = chosen;
    edtContent->setReadOnly(false);
    edtContent->setText(QText(chosen.name));
    edtContent->setReadOnly(true);
  }
}

void TModifyTaskFrom::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59032); }

}  // namespace qarv::provision
