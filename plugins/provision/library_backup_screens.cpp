/*
 * Draws the software library and backup task dialogs from made-up records and saves them as
 * pictures. RenderLibraryBackupScreens makes a context of its own from the client's, keeps message
 * boxes quiet through a hook, then works through a chain of blocks, each of which builds its forms
 * on the stack, fills them and saves them. Several blocks share one list of software records,
 * while the backup tasks are made anew for each use.
 */
#include "plugins/provision/library_backup_screens.h"

#include <QApplication>
#include <QMessageBox>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Addprovisionbackuptaskfrm.h"
#include "plugins/provision/Addsoftwarefrm.h"
#include "plugins/provision/Backupprovisionfrm.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Modifydevicebackuptaskfrm.h"
#include "plugins/provision/Selectdevicesoftfrm.h"
#include "plugins/provision/Selectdevicetypefrm.h"
#include "plugins/provision/Updownsoftwareprogress.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/software_texts.h"

namespace qarv::provision {

using namespace qarv::inventory;

namespace {

// Six records with ids 11 to 16, one day apart in both times. The loop bound has to match the
// lengths of names and types.
std::vector<SoftwareData> sampleSoftware() {
  const char* names[] = {"gw1000-v2.1.bin", "gw1000-v2.2.bin", "ap200-fw.bin", "readme.txt", "setup-tool.exe",
                         "gw2000-beta.img"};
  const int types[] = {2, 2, 2, 0, 1, -1};
  std::vector<SoftwareData> list;
  for (int i = 0; i < 6; ++i) {
    SoftwareData s;
    s.id = 11 + i;
    s.name = names[i];
    s.type = types[i];
    s.version = "V2." + std::to_string(i);
    s.size = 4 << 20;
    s.suitableDeviceType = i % 2 == 0 ? "GW-1000;GW-2000;" : "AP-200";
    s.storageTime = 1734400000 + i * 86400;
    s.modifyTime = 1734300000 + i * 86400;
    s.description = "Image of the example line";
    list.push_back(s);
  }
  return list;
}

// Eight tasks with ids 61 to 68; the fields vary by different divisors so that the combinations
// differ. Index 4, for example, gets type 1, status 4, result 1 and dispatch way 0 with time 0.
std::vector<BackupDeviceTaskData> sampleBackups() {
  const char* names[] = {"Nightly config", "Weekly logs", "Branch North", "Lab gateways", "Before update",
                         "Store routers", "Warehouse", "Region five"};
  std::vector<BackupDeviceTaskData> list;
  for (int i = 0; i < 8; ++i) {
    BackupDeviceTaskData t;
    t.id = 61 + i;
    t.name = names[i];
    t.type = i % 3 == 1 ? 1 : 0;
    t.createTime = 1734400000 + i * 3600;
    t.dispatchWay = i % 2;
    t.dispatchTime = i % 2 ? 2880 : 0;
    t.creator = "admin";
    t.status = i % 5;
    t.backupDir = "|srv|backups|cpe";
    t.receivers = i % 2 ? "ina.example" : "admin";
    t.description = "Configuration of the example line";
    t.result = i % 3;
    // Without this branch index 7 would carry status 2 and result 1, and result 3 would not occur,
    // since i % 3 stops at 2.
    if (i == 7) {  // finished, and a device's outcome could not be written
      t.status = 4;
      t.result = 3;
    }
    list.push_back(t);
  }
  return list;
}

}  // namespace

void RenderLibraryBackupScreens(const std::string& outDir, PluginContext& client, bool chinese) {
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  const std::string suffix = chinese ? "_zh.png" : "_en.png";
  auto save = [&](QWidget& w, const char* name) { SaveFormPicture(w, outDir, name, chinese); };
  // The client's devices behind an address that refuses at once, and no boxes.
  StandaloneContext context;
  context.CopyForScreens(client, chinese);
  for (const char* r : {"CFG_SOFT_ADD", "CFG_SOFT_MOD", "CFG_SOFT_DEL", "CFG_SOFT_EX", "CFG_SOFT_DP", "CFG_SOFT_FRESH",
                        "CFG_BACK_ADD", "CFG_BACK_MOD", "CFG_BACK_DEL", "CFG_BACK_FRESH"})
    context.rightIds.push_back(r);
  // Answers boxes with IDOK so that no form waits for an operator. The returned value goes back to
  // SetMessageBoxHook at the very end, so a return added in between would leave this hook in
  // force.
  auto quiet = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  std::vector<DeviceData> devices;
  for (const auto& [key, d] : client.devices) devices.push_back(d);
  const std::vector<SoftwareData> software = sampleSoftware();

  {
    TDevSoftwareLibraryForm library(nullptr, &context);
    for (const SoftwareData& s : software) library.AppendRecord(s);
    library.RefreshSoftwareList();
    library.lvSoftware->selectRow(0);
    save(library, "software_library");

    // Other dialogs find the library through this global. It points at a stack object, so it goes
    // back to null while the library still exists.
    DevSoftwareLibraryForm = &library;
    TAddSoftwareForm add(nullptr, &context);
    add.setWindowTitle(qarv::plugin::LangText(51001));
    add.edtSoftwareName->setText("gw1000-v2.3.bin");
    add.edtSoftwareType->setText(".bin");
    add.edtVersion->setText("V2.3");
    add.edtSuitableDevice->setText("GW-1000;GW-2000;");
    add.edtModifyTime->setText(LocalTimeText(1734500000));
    add.memDesc->setPlainText("Night window release");
    save(add, "software_add");

    TAddSoftwareForm modify(nullptr, &context);
    modify.setWindowTitle(qarv::plugin::LangText(51002));
    const SoftwareData& s = software.front();
    modify.edtSoftwareName->setText(QString::fromStdString(s.name));
    modify.edtSoftwareType->setText(SoftwareTypeText(s.type));
    modify.edtVersion->setText(QString::fromStdString(s.version));
    modify.edtSuitableDevice->setText(QString::fromStdString(s.suitableDeviceType));
    modify.edtStorageTime->setText(LocalTimeText(s.storageTime));
    modify.edtModifyTime->setText(LocalTimeText(s.modifyTime));
    modify.memDesc->setPlainText(QString::fromStdString(s.description));
    modify.btnSelect->hide();
    save(modify, "software_modify");
    DevSoftwareLibraryForm = nullptr;
  }
  // The cache is a shared instance that outlives the library form, so it is emptied here to keep
  // sample records out of later use.
  GSoftwareDeque::getInstance()->clear();

  {
    TSelectDeviceTypeForm picker(nullptr, &context);
    DeviceTypeMap types;
    const char* names[] = {"GW-1000", "GW-2000", "AP-200", "ONT-10"};
    // Keys start at 1 while names starts at 0: key 3 takes names[2], AP-200, and gets Access
    // because it is over 2.
    for (int k = 1; k <= 4; ++k)
      types[k] = {k, names[k - 1], "00AABB", "Example Networks", k <= 2 ? "Gateway" : "Access", "Example line"};
    picker.ShowDeviceTypes(types);
    picker.checkFlags[1] = picker.checkFlags[2] = 1;
    save(picker, "device_type_picker");
  }
  {
    TSelectDeviceSoftForm picker(nullptr, &context);
    picker.ShowSoftwareList(software);
    picker.lvSoftware->selectRow(1);
    save(picker, "software_picker");
  }
  {
    TUpdownSoftwareProgressForm progress(nullptr, 0, {"127.0.0.1", 1, "", "", {}});
    progress.setWindowTitle(qarv::plugin::LangText(52001));
    vcl::TMessage m{1124, 3, 2, 0};
    progress.Dispatch(m);
    progress.show();
    // This form is grabbed directly rather than through save, so the language suffix is appended
    // here: in English the name is software_progress_en.png.
    progress.grab().save(QString::fromStdString(outDir + "/software_progress" + suffix));
  }

  {
    TBackupProvisionForm list(nullptr, &context);
    list.ShowTaskList(sampleBackups());
    list.lvTask->selectRow(0);
    save(list, "backup_task_list");
  }
  {
    TAddProvisionBackupTaskForm add(nullptr, &context);
    add.edtTaskName->setText("Nightly config");
    add.cbDispatchWay->setCurrentIndex(1);
    add.edtTime->setText("2");
    add.cbDateUnit->setCurrentIndex(1);
    add.edtBackupDir->setText("/srv/backups/cpe");
    add.memoDesc->setPlainText("Configuration of the example line");
    // The rows come from this callback, which fills the same record type as taskDevicesRequest but
    // asks no hub. Each row has task id 0, the device's id and finish status -1.
    add.gbDeviceList->LoadTaskDevices([&](std::vector<TaskDeviceData>& rows) {
      for (const DeviceData& d : devices) rows.push_back({0, d.id, -1});
      return 1;
    });
    save(add, "backup_add");
  }
  // Draws one task twice: index 1, id 62, which sampleBackups leaves at status 1 with result 1.
  // The first pass keeps it so; the second turns it into status 4 with result 2 for the read-only
  // view.
  for (bool editable : {true, false}) {
    BackupDeviceTaskData t = sampleBackups()[1];
    if (!editable) {
      t.status = 4;
      t.result = 2;
    }
    TModifyDeviceBackupTaskForm form(nullptr, &context, t);
    // The rows go by position, so the picture depends on how many devices the client has: with
    // only two, the row awaiting an inform, index 2, is missing. In the read-only view index 1 has
    // status 2 with fault 9011 and the others have status 3.
    form.gbDeviceList->LoadTaskDevices([&](std::vector<TaskDeviceData>& rows) {
      // Running: the device that is offline could not be woken; the first one's file waits for a client.
      for (std::size_t i = 0; i < devices.size(); ++i)
        rows.push_back({t.id, devices[i].id,
                        editable ? (i == 2 ? kDeviceAwaitingInform : i == 0 ? kDeviceUploaded : -1) : (i == 1 ? 2 : 3),
                        !editable && i == 1 ? 9011 : 0,
                        !editable && i == 1 ? "Upload failure: the server refused the file"
                        : editable && i == 0 ? "no operator's client took the file yet"
                                             : ""});
      return 1;
    });
    if (!editable) form.SetReadOnly();
    save(form, editable ? "backup_modify" : "backup_modify_view");
  }
  {
    // The save of a folder another operator's client received into.
    QMessageBox moved;
    // Built as a widget instead of through vcl::MessageBox, since the hook above answers such
    // calls and there would be nothing to draw.
    vcl::BuildMessageBox(moved,
                         QString::fromStdString(LoadLangFormat(48292, "%s%s", "/home/ina/backups", "admin")),
                         qarv::plugin::LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    moved.show();
    save(moved, "box_backup_receiver_moved");
    moved.hide();
  }
  vcl::SetMessageBoxHook(quiet);
}

}  // namespace qarv::provision
