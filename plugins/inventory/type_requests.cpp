#include "plugins/inventory/type_requests.h"

#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {

bool addTypeTexts(RequestBody& b, const DeviceTypeData& t) {
  return b.addText("Name", t.name, kTypeNameBytes) && b.addText("OUI", t.oui, kOuiBytes) &&
         b.addText("Manufacturer", t.manufacturer, kTypeTextBytes) && b.addText("Series", t.series, kTypeTextBytes) &&
         b.addText("Description", t.description, kTypeDescriptionBytes);
}

bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

}  // namespace

int queryDeviceTypeRequest(const std::string& hubHost, int hubPort, DeviceTypeMap& types) {
  HubRequest req(hubHost, hubPort, kQueryAllDeviceType);
  ListOptions options;
  options.label = "Parse Device Type";
  int position = 0;
  return req.list(
      [](RequestBody&) { return true; },
      [&](ReplyFields& r) {
        DeviceTypeData t;
        if (!(r.readInt("Id", t.id) && r.readText("Name", t.name, kTypeNameBytes) &&
              r.readText("OUI", t.oui, kOuiBytes) && r.readText("Manufacturer", t.manufacturer, kTypeTextBytes) &&
              r.readText("Series", t.series, kTypeTextBytes) &&
              r.readText("Description", t.description, kTypeDescriptionBytes)))
          return false;
        types.emplace(++position, std::move(t));
        return true;
      },
      options);
}

int addDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeviceTypeData& t) {
  HubRequest req(hubHost, hubPort, kAddDeviceType);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes) && addTypeTexts(b, t); },
      readResult);
}

int deleteDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login,
                            const std::string& typeName) {
  HubRequest req(hubHost, hubPort, kDeleteDeviceType);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("Name", typeName, kTypeNameBytes);
      },
      readResult);
}

int modifyDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login,
                            const DeviceTypeData& t) {
  HubRequest req(hubHost, hubPort, kModifyDeviceType);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("Id", t.id) && addTypeTexts(b, t);
      },
      readResult);
}

}  // namespace qarv::inventory
