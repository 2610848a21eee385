#include "plugins/host/standalone_context.h"

#include <QApplication>
#include <QWidget>

StandaloneContext::StandaloneContext() = default;
StandaloneContext::~StandaloneContext() { handOver_.close(); }

void StandaloneContext::HandOver(std::function<void(PluginContext&)> change) {
  handOver_.post([this, change = std::move(change)] { change(*this); });
}

bool StandaloneContext::HandOverAndWait(std::function<void(PluginContext&)> change) {
  return handOver_.postAndWait([this, change = std::move(change)] { change(*this); });
}

void StandaloneContext::CopyForScreens(const PluginContext& client, bool inChinese) {
  hubHost = "127.0.0.1";
  hubPort = 1;
  loginName = client.loginName;
  devices = client.devices;
  nodesByGroup = client.nodesByGroup;
  groupsByNode = client.groupsByNode;
  chinese = inChinese;
}

void SaveFormPicture(QWidget& form, const std::string& outDir, const char* name, bool chinese) {
  form.show();
  QApplication::processEvents();
  form.grab().save(QString::fromStdString(outDir + "/" + name + (chinese ? "_zh.png" : "_en.png")));
  form.hide();
}
