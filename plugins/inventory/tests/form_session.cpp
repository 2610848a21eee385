/*
 * Replaces message boxes with recorded automatic answers, and fills a client context by a real
 * login and by device rows that go into the hub's table and the client's map alike.
 */
#include "plugins/inventory/tests/form_session.h"

#include "plugins/host/langtext.h"
#include "plugins/admin/admin_requests.h"
using namespace qarv::admin;

namespace inventory_test {

Boxes::Boxes() {
  previous = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
    texts.push_back(call.text.toStdString());
    // The mask leaves only the button set, so icon flags in the higher bits do not hide a
    // question.
    return (call.type & 0xF) == vcl::MB_YESNO ? vcl::IDYES : vcl::IDOK;
  });
}

// The hook holds `this`, so nested recorders must end in reverse order of their creation.
Boxes::~Boxes() { vcl::SetMessageBoxHook(previous); }

bool Boxes::shown(unsigned id) const {
  const std::string text = LoadLangString(id);
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

bool LogInContext(InventoryHub& hub, StandaloneContext& context, const std::string& login,
                  const std::string& password, int listenPort) {
  LoginSession session;
  if (loginRequest(kHubHost, hub.port(), login, password, listenPort, session) != 1) return false;
  context.SetSessionSecret(session.secret);  // as the login form keeps it
  context.hubHost = kHubHost;
  context.hubPort = hub.port();
  context.loginName = login;
  context.operatorId = 1;
  context.passwordAlgorithm = 1;
  context.rightIds.clear();
  // On failure here the context already holds the new login's secret, address and name.
  return queryOperatorAuthRequest(kHubHost, hub.port(), login, context.rightIds) == 1;
}

std::string AddKnownDevice(InventoryHub& hub, StandaloneContext& context, const std::string& oui,
                           const std::string& serial, const std::string& name) {
  DeviceData d;
  d.id = hub.addDeviceRow(oui, serial, name);
  d.oui = oui;
  d.serialNumber = serial;
  d.deviceName = name;
  d.informInterval = 1800;
  d.pollInterval = 300;
  d.groupId = -1;
  // Built from the filled-in record: 00AABB and DET-0001 give 00AABB-DET-0001.
  const std::string key = MakeDeviceKey(d);
  context.devices[key] = d;
  return key;
}

}  // namespace inventory_test
