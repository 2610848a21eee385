#include "plugins/inventory/inventory_screens.h"

#include <QApplication>
#include <QTreeWidgetItem>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/form_export.h"
#include "plugins/inventory/Adddevicefrm.h"
#include "plugins/inventory/Adddevicegroupfrm.h"
#include "plugins/inventory/Datamodelfrm.h"
#include "plugins/inventory/Devicediagnosefrm.h"
#include "plugins/inventory/Devicetypefrm.h"
#include "plugins/inventory/Ippingresultfrm.h"
#include "plugins/inventory/Modifydevicedetailfrm.h"
#include "plugins/inventory/Queryinteractionrecordfrm.h"

namespace qarv::inventory {

namespace {

DeviceTypeMap sampleTypes() {
  DeviceTypeMap types;
  const char* names[] = {"GW-1000", "GW-2000", "AP-300"};
  const char* series[] = {"Gateway", "Gateway", "Access point"};
  for (int i = 0; i < 3; ++i)
    types[i + 1] = {i + 1, names[i], "00AABB", "Example Networks", series[i], "Home and office device of the example line"};
  return types;
}

}  // namespace

void RenderInventoryScreens(const std::string& outDir, PluginContext& client, bool chinese) {
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  auto save = [&](QWidget& w, const char* name) { SaveFormPicture(w, outDir, name, chinese); };
  // A copy of the client's devices and groups behind an address that refuses at once, and no boxes.
  StandaloneContext context;
  context.CopyForScreens(client, chinese);
  for (const char* r : {"DEV_TYPE_ADD", "DEV_TYPE_MOD", "DEV_TYPE_DEL", "DEV_TYPE_FRESH", "DEV_DETAIL_MOD"})
    context.rightIds.push_back(r);
  if (!context.devices.empty()) context.listSelection = {context.devices.begin()->first};
  auto quiet = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });

  {
    TAddDeviceForm form(nullptr, &context);
    form.types = sampleTypes();
    for (const auto& [pos, t] : form.types) form.cbDeviceType->addItem(QString::fromStdString(t.name));
    form.cbDeviceType->setCurrentIndex(0);
    form.edtDeviceName->setText("Lobby gateway");
    form.edtManufacture->setText("Example Networks");
    form.edtOUI->setText("00AABB");
    form.edtSerialNum->setText("GW1000-2024099");
    save(form, "add_device");
  }
  {
    DeviceGroupParam param;
    param.context = &context;
    TAddDeviceGroupForm add(nullptr, &param);
    add.edtGroupName->setText("Floor 3");
    add.memDesc->setPlainText("Meeting rooms and lab");
    save(add, "add_device_group");
    param.group = {11, 10, "Floor 2", "Open office", 2};
    TModifyDeviceGroupForm modify(nullptr, &param);
    save(modify, "modify_device_group");
  }
  {
    TSelectDeviceForm picker(nullptr, &context);
    if (!picker.checkMarks.empty()) picker.ListView1MouseDown(0);
    save(picker, "select_device");
  }
  {
    TDeviceTypeForm list(nullptr, &context);
    list.types = sampleTypes();
    list.btnRefresh->setEnabled(true);
    list.resize(760, 360);
    _DeviceTypeForm = &list;
    // The sample rows, as after a read of the list.
    if (auto* model = dynamic_cast<vcl::VirtualListModel*>(list.lvDeviceType->model())) model->setItemCount(3);
    save(list, "device_type");
    TAddDeviceTypeForm add(nullptr, &context);
    add.edtDeviceType->setText("GW-3000");
    add.edtOUI->setText("00AABB");
    add.edtManufacture->setText("Example Networks");
    add.edtSeries->setText("Gateway");
    add.memoDescription->setPlainText("Gateway with four LAN ports");
    save(add, "add_device_type");
    DeviceTypeParam param{&list, "GW-1000", 1};
    TModifyDeviceTypeForm modify(nullptr, &param);
    modify.edtDeviceType->setText("GW-1000");
    modify.edtOUI->setText("00AABB");
    modify.edtManufacture->setText("Example Networks");
    modify.edtSeries->setText("Gateway");
    modify.memoDescription->setPlainText("Home and office device of the example line");
    save(modify, "modify_device_type");
    TDeviceTypeInfoForm info(nullptr);
    info.edtDeviceType->setText("GW-1000");
    info.edtOUI->setText("00AABB");
    info.edtManufacture->setText("Example Networks");
    info.edtSeries->setText("Gateway");
    info.memoDescription->setPlainText("Home and office device of the example line");
    save(info, "device_type_info");
    _DeviceTypeForm = nullptr;
  }
  if (!context.listSelection.empty()) {
    DeviceData& d = context.devices[context.listSelection.front()];
    d.connectionRequestURL = "http://198.51.100.20:7547/cr";
    d.authType = "Basic";
    d.userName = "cr-user";
    d.password = "example-pw";
    d.hardwareVersion = "HW1.0";
    d.lastUpdateTime = d.firstOnlineTime + 3600;
    d.remarks = "Reception desk";
    d.informInterval = 1800;
    d.pollInterval = 300;
    d.specificVersion = "1.0";
    d.provisioningCode = "EXAMPLE-01";
    TModifyDeviceDetailForm detail(nullptr, &context);
    detail.edtAuthUser->setText("cpe-example");
    save(detail, "device_detail");
    // A device whose CPE authentication user was deleted since.
    detail.edtAuthUser->setText(QString::fromStdString(LoadLangString(40151)));
    save(detail, "device_detail_user_deleted");
    // A device its CPE registered: the empty type, the stored pair sent.
    d.authType.clear();
    TModifyDeviceDetailForm registered(nullptr, &context);
    registered.edtAuthUser->setText("cpe-example");
    save(registered, "device_detail_default_auth");
  }
  {
    TDataModelForm form(nullptr, &context);
    form.cbChoice->setCurrentText("TR-098");
    for (const auto& [node, data] : form.nodes) {
      if (data.name != "SSID" || !node->parent() || node->parent()->text(0) != "WLANConfiguration.{i}.") continue;
      for (QTreeWidgetItem* n = node->parent(); n; n = n->parent()) n->setExpanded(true);
      form.tvNode->setCurrentItem(node);
      break;
    }
    form.cbOperator->setCurrentText("SetParameterValues");
    form.edtInstanceValue->setText("1.1");
    form.edtSetValue->setText("Example-Office");
    form.memResult->appendPlainText("InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID:Example-Office\n");
    save(form, "data_model");
  }
  {
    TDeviceDiagnoseForm diagnose(nullptr, &context);
    std::vector<DeviceData> devices;
    for (const auto& [key, d] : context.devices) devices.push_back(d);
    diagnose.TakePickedDevices(devices, std::vector<int>(devices.size(), 1));
    // The second device pings from the LAN side, as the cell editor's second choice sets it.
    if (diagnose.lvDeviceList->topLevelItemCount() > 1)
      diagnose.lvDeviceList->topLevelItem(1)->setText(4, diagnose.combInterface->itemText(1));
    diagnose.edtHost->setText("192.0.2.1");
    save(diagnose, "device_diagnose");
    {
      // Just opened on two started tests: nothing came back yet.
      diagnose.tests.resize(2);
      TDeviceDiagnoseForm* held = _DeviceDiagnoseForm;
      _DeviceDiagnoseForm = &diagnose;
      TIPPingResultForm waiting(nullptr, nullptr);
      save(waiting, "ipping_result_waiting");
      waiting.Timer1->stop();
      _DeviceDiagnoseForm = held;
      diagnose.tests.clear();
    }
    // Two devices pinging one host: one result came, the other test timed out.
    TDeviceDiagnoseForm* held = _DeviceDiagnoseForm;
    _DeviceDiagnoseForm = &diagnose;
    TIPPingResultForm result(nullptr, nullptr);
    DeviceDiagnoseData t;
    t.host = "192.0.2.1";
    t.dataBlockSize = 32;
    t.numberOfRepetitions = 3;
    t.successCount = 2;
    t.failureCount = 1;
    t.minimumResponseTime = 10;
    t.maximumResponseTime = 30;
    t.averageResponseTime = 20;
    if (!diagnose.rowDevices.empty()) t.deviceId = diagnose.rowDevices[0].id;
    result.ShowPingResult(t);
    if (diagnose.rowDevices.size() > 1) {
      DeviceDiagnoseData late = t;
      late.deviceId = diagnose.rowDevices[1].id;
      diagnose.tests = {late};
      result.Timer1Timer();
      diagnose.tests.clear();
    }
    result.Timer1->stop();
    save(result, "ipping_result");
    _DeviceDiagnoseForm = held;
  }
  {
    TQueryInteractionRecordForm query(nullptr, &context);
    const char* names[] = {"Lobby gateway", "Office router", "Lab gateway"};
    for (int i = 0; i < 23; ++i)
      query.records.push_back({names[i % 3], "00AABB", "GW1000-" + std::to_string(2024001 + i % 3),
                               "2026-03-14 09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00", i % 7});
    query.cbPageItem->setCurrentText("15");
    query.pageSize = 15;
    query.btnQuery->setFocus();
    // As after a query: the first page of the records.
    query.total = static_cast<int>(query.records.size());
    query.pageCount = (query.total - 1) / query.pageSize + 1;
    query.btnHomeClick();
    save(query, "query_interaction_record");
    TInteractionDetailForm detail(nullptr);
    detail.edtValueName->setText("Lobby gateway");
    detail.edtValueOUI->setText("00AABB");
    detail.edtValueSerialNum->setText("GW1000-2024001");
    detail.edtValueTime->setText("2026-03-14 09:00:00");
    detail.memoDescription->setPlainText(TQueryInteractionRecordForm::TypeText(1));
    save(detail, "interaction_detail");
  }
  vcl::SetMessageBoxHook(quiet);
}

}  // namespace qarv::inventory
