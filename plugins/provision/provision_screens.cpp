/*
 * Draws the task and deployment dialogs, then the refusal boxes, and at the end calls the library,
 * backup and template screens for theirs. RenderProvisionScreens makes a local context from the
 * client's and keeps message boxes quiet while it fills forms on the stack and saves each state.
 * The task list block relies on the shared task cache and the exported DeployTaskForm pointer; it
 * sets up both, and both are cleared before the deployment forms are drawn.
 */
#include "plugins/provision/provision_screens.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/changed_meanwhile.h"
#include "plugins/common/form_export.h"
#include "plugins/common/value_rules.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/Modifytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/library_backup_screens.h"
#include "plugins/provision/template_screens.h"
#include "plugins/provision/provision_forms.h"

namespace qarv::provision {

using qarv::plugin::QText;

namespace {

// A dozen tasks of every kind, status and result.
void sampleTasks() {
  const char* names[] = {"Firmware V2.1 rollout", "Lobby Wi-Fi profile", "Night window update", "Branch North config",
                         "Lab gateways firmware", "Guest SSID change", "Store routers V2.2",  "Warehouse VLAN",
                         "Floor 2 time zone",     "Test batch A",       "Test batch B",        "Holiday schedule"};
  GTaskDeque* cache = GTaskDeque::getInstance();
  // Ids run from 31 to 42. Index 4, id 35, gets type 1, status 4 and result 1, with a start 600
  // and an end 2400 seconds after its creation. Index 9 also has status 4, and its result is set
  // apart because i % 3 cannot give 3.
  for (int i = 0; i < 12; ++i) {
    TaskData t;
    t.id = 31 + i;
    t.name = names[i];
    t.type = i % 2 == 0 ? 1 : 0;
    t.createTime = 1734400000 + i * 3600;
    t.creator = i % 3 == 0 ? "dana.example" : "admin";
    t.status = i % 5;
    t.startTime = t.status >= 1 ? t.createTime + 600 : 0;
    t.endTime = t.status == 4 ? t.createTime + 2400 : 0;
    t.result = i == 9 ? 3 : i % 3;  // 3: a device's outcome could not be written
    t.description = "Devices of the example line";
    cache->addTask(true, t);
  }
}

std::vector<DeviceData> sampleDevices(const PluginContext& client) {
  std::vector<DeviceData> devices;
  for (const auto& [key, d] : client.devices) devices.push_back(d);
  return devices;
}

// The refusals of a template gone, a content line out of its rule and a change made meanwhile, drawn
// as vcl's warning box shows them (the screens run shows no box of its own).
void RenderRefusalBoxes(const std::string& outDir, bool chinese) {
  const qarv::plugin::ChangedMeanwhile who{"dana.example", 1734400000};
  // Each format string has to match the arguments behind it. In the second text the content line
  // is number 2, and its value 300 lies outside the range 0 to 13.
  const std::pair<const char*, std::string> boxes[] = {
      {"box_template_gone", LoadLangFormat(46039, "%s", "Lobby Wi-Fi profile")},
      {"box_content_line_rule",
       LoadLangFormat(45091, "%d%s%s", 2, "SetParameterValues:Channel:unsignedInt:300;",
                      qarv::plugin::OutOfRangeText("Channel", false, 0, 13).c_str())},
      {"box_changed_meanwhile", qarv::plugin::ChangedMeanwhileText(who)},
  };
  for (const auto& [name, text] : boxes) {
    QMessageBox box;
    box.setWindowTitle(qarv::plugin::LangText(1));
    box.setText(QText(text));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    // This returns at once, where exec would wait for an answer; the box is destroyed at the end
    // of each pass.
    box.show();
    SaveFormPicture(box, outDir, name, chinese);
  }
}

}  // namespace

void RenderProvisionScreens(const std::string& outDir, PluginContext& client, bool chinese) {
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  auto save = [&](QWidget& w, const char* name) { SaveFormPicture(w, outDir, name, chinese); };
  // The client's devices behind an address that refuses at once, and no boxes.
  StandaloneContext context;
  context.CopyForScreens(client, chinese);
  for (const char* r : {"CFG_DEPLOY_EXE", "CFG_DEPLOY_HANG", "CFG_DEPLOY_RESUME", "CFG_DEPLOY_MOD", "CFG_DEPLOY_DEL",
                        "CFG_DEPLOY_FRESH"})
    context.rightIds.push_back(r);
  auto quiet = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  const std::vector<DeviceData> devices = sampleDevices(client);

  {
    TDeployTaskForm list(nullptr, &context);
    sampleTasks();
    // The count is set by hand, 12 when the cache started empty, because the tasks went straight
    // into the cache and not through a list request.
    list.recordCount = static_cast<int>(GTaskDeque::getInstance()->taskDeque.size());
    list.updateView();
    list.ListView1->selectRow(1);
    save(list, "deploy_task_list");

    // Set before the modify form is built, since dialogs reach the open list through it, and
    // cleared while the list still exists.
    DeployTaskForm = &list;
    for (bool editable : {true, false}) {
      GTaskDeque* cache = GTaskDeque::getInstance();
      TaskData* task = nullptr;
      // Both ids must stay among those sampleTasks adds, since the pointer is used right after. Id
      // 32 has type 0 and status 1; id 35 has type 1 and status 4.
      cache->findTask(editable ? 32 : 35, task);
      // A copy: the dispatch values of the editable pass stay out of the cache, while the status
      // and result of the view are written back with updateTask.
      TaskData shown = *task;
      if (editable) {
        shown.dispatchWay = 1;
        shown.dispatchTime = 120;
      } else {
        shown.status = 4;
        shown.result = 2;
        cache->updateTask(shown);
      }
      list.taskEditable = editable;
      TModifyTaskFrom form(nullptr, &context);
      form.taskId = shown.id;
      form.gbDeviceList->LoadTaskDevices([&](std::vector<TaskDeviceData>& rows) {
        // Running: a device done, one that took one of its four lines, one not woken, the others to come.
        const TaskDeviceData running[] = {
            {shown.id, 0, 3},
            {shown.id, 0, 2, 9003, "Invalid arguments; InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.SSID: "
                                   "Fault 9005: Invalid parameter name", 1, 4},
            {shown.id, 0, kDeviceAwaitingInform}};
        // In the editable pass the first three devices take their rows from running and the rest
        // get -1. In the view index 1 has status 2 with fault 9010 and the others have status 3.
        // The device id, 0 until then, is filled in just before the row is added.
        for (std::size_t i = 0; i < devices.size(); ++i) {
          TaskDeviceData r{shown.id, devices[i].id, -1};
          if (editable && i < std::size(running)) r = running[i];
          if (!editable) r = {shown.id, 0, i == 1 ? 2 : 3, i == 1 ? 9010 : 0, i == 1 ? "Download failure: no room on flash" : ""};
          r.deviceId = devices[i].id;
          rows.push_back(r);
        }
        // A device deleted while the task held it: only its id is left, its row ended.
        if (editable) rows.push_back({shown.id, 102, 2, 0, kDeviceDeletedFault});
        return 1;
      });
      // Label and text follow the type: task 35, type 1, shows the firmware, and task 32, type 0,
      // the profile.
      form.lblDeployContent->setText(qarv::plugin::LangText(shown.type == 1 ? 47057 : 47056));
      form.edtContent->setText(shown.type == 1 ? "GW-1000 firmware V2.1" : "Lobby Wi-Fi profile");
      form.ShowTask(shown, editable);
      save(form, editable ? "modify_task" : "modify_task_view");
    }
    DeployTaskForm = nullptr;
  }
  // The list and its modify forms are destroyed by now, so the sample tasks can go and do not
  // linger in the shared cache.
  GTaskDeque::releaseInstance();

  {
    TDeployDevSoftwareForm form(nullptr, &context);
    SoftwareData s;
    s.id = 5;
    s.name = "GW-1000 firmware V2.1";
    s.suitableDeviceType = "GW-1000;";
    form.PresetSoftware(s);
    form.btnSelectDevSoftware->show();
    form.btnDeviceSoftLib->show();
    form.edtTaskName->setText("Firmware V2.1 rollout");
    form.memoDesc->setPlainText("Night window, devices of the example line");
    form.deviceList = devices;
    form.btnSelectDev->setEnabled(devices.empty());
    form.showDevices();
    save(form, "deploy_software");
  }

  {
    TDeployProvisionForm form(nullptr, &context);
    const std::pair<const char*, const char*> samples[] = {{"Lobby Wi-Fi profile", "SSID and keys of the lobby"},
                                                            {"Time zone", "Local time server"}};
    for (const auto& [name, description] : samples) {
      DevTemplateData& t = form.templates[name];
      // The lookup above has already inserted the entry, so the size counts it: the ids become 3
      // and 4.
      t.id = static_cast<int>(form.templates.size()) + 2;
      t.name = name;
      t.description = description;
    }
    form.combName->clear();
    for (const auto& [name, t] : form.templates) form.combName->addItem(QText(name));
    form.combName->setCurrentIndex(0);
    // Adding the first item to an empty Qt combo box normally selects it, so setting index 0
    // changes nothing and raises no change signal. The handler is therefore called directly.
    form.combNameChange();
    for (const DeviceData& d : devices) form.AddDeviceRow(d, "Headquarters");
    form.lblSum->setText(QString::number(form.ListView1->topLevelItemCount()));
    save(form, "deploy_config_page1");
    form.btnNext->click();
    form.edtTaskName->setText("Lobby Wi-Fi rollout");
    form.combDispatchWay->setCurrentIndex(1);
    form.combDispatchWayChange();
    form.edtTime->setText("90");
    form.memTaskDesc->setPlainText("After the shops close");
    save(form, "deploy_config_page2");
  }
  // Put back before RenderLibraryBackupScreens sets a hook of its own. The refusal boxes need
  // none, as they are plain QMessageBox objects.
  vcl::SetMessageBoxHook(quiet);
  RenderRefusalBoxes(outDir, chinese);
  RenderLibraryBackupScreens(outDir, client, chinese);
  RenderTemplateScreens(outDir, client, chinese);
}

}  // namespace qarv::provision
