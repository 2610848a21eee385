#include "platform/serverlist_gui/serverlist_screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>

#include "platform/serverlist_gui/Servernamesettingfrm.h"
#include "platform/serverlist_gui/server_list.h"
#include "platform/win32/langtext.h"

namespace qarv::serverlist {

void RenderServerListScreens(const std::string& outDir, bool chinese) {
  qarv::win32::LanguageLibrary language(qarv::win32::TextDomain::Client);
  language.load(chinese ? 2052 : 1033);
  const std::string history = QDir::tempPath().toStdString() + "/serverlist-screens-" +
                              std::to_string(QCoreApplication::applicationPid()) + ".ini";
  QFile::remove(QString::fromStdString(history));
  addServer(history, {"Head Office Hub", "192.0.2.10", "3030"});
  addServer(history, {chinese ? "实验室服务器" : "Test Lab", "198.51.100.7", "3031"});
  addServer(history, {"Branch North", "hub.example.net", "3030"});
  {
    TServerNameSettingForm form(nullptr, language.handle(), nullptr, history);
    form.lvServers->setCurrentItem(form.lvServers->topLevelItem(1));
    form.show();
    form.grab().save(QString::fromStdString(outDir + "/serverlist_" + (chinese ? "zh" : "en") + ".png"));
  }
  QFile::remove(QString::fromStdString(history));
}

}  // namespace qarv::serverlist
