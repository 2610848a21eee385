// Renders the client's forms to PNG files, in English and in Chinese, with made-up data, for a
// person to look at the layouts. Run from the installation's bin folder:
//   client_screens <output folder>
// It works in a temporary copy of ../conf, so no setting is changed and nothing is contacted.
// With QARV_SCREENS_HUB=host:port (and QARV_SCREENS_LOGIN, QARV_SCREENS_PASSWORD) the main window
// logs in to that hub and loads its groups and devices as the client does, and forms that ask the
// hub show what it holds. QARV_SCREENS_ONE=1 renders the main window only. The classes of the forms
// drawn go to forms_en.txt and forms_zh.txt in the output folder.
#include <cxxabi.h>

#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <typeinfo>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "client/devices/holding_tasks_request.h"
#include "client/shell/Aboutfrm.h"
#include "client/shell/Loaddatafrm.h"
#include "client/shell/Lockfrm.h"
#include "client/shell/Mainfrm.h"
#include "plugins/host/hub_session.h"
#include "client/devices/device_cache.h"
#include "client/shell/screen_hooks.h"
#include "plugins/admin/admin_requests.h"
#include "platform/vcl/messagebox.h"

using namespace qarv::admin;

namespace fs = std::filesystem;

namespace {

// Three groups and devices with invented names.
void fillSample(TMainForm& form) {
  form.loginName = "operator1";
  StampLoginTime(form);
  form.hubHost = "192.0.2.10";
  form.hubPort = 3030;
  form.operatorId = 7;
  form.passwordAlgorithm = 1;
  form.buildGroupTree({{10, -2, "Headquarters", "main site", 1},
                       {11, 10, "Floor 2", "", 2},
                       {12, -2, "Branch North", "", 1}});
  const char* names[] = {"Lobby gateway", "Office router", "Lab gateway", "Store router", "Warehouse gateway"};
  for (int i = 0; i < 5; ++i) {
    DeviceData d;
    d.id = 101 + i;
    d.deviceName = names[i];
    d.oui = "00AABB";
    d.serialNumber = "GW1000-" + std::to_string(2024001 + i);
    d.manufacturer = "Example Networks";
    d.productClass = "GW-1000";
    d.ipAddress = "198.51.100." + std::to_string(20 + i);
    d.softwareVersion = "V2.1." + std::to_string(i);
    d.firstOnlineTime = 1700000000 + i * 86400;
    d.status = i % 2;
    d.groupId = i < 2 ? 10 : (i == 2 ? 11 : (i == 3 ? 12 : -1));
    form.devices[MakeDeviceKey(d)] = d;
  }
  form.onlineSeconds = 3725;
  form.Timer1Timer();
  form.setPanelText(1, form.panelText(1) + QString::fromStdString(form.loginName));
  form.setPanelText(2, form.panelText(2) + QString::fromStdString(form.loginTime));
  form.setPanelText(3, form.panelText(3) + QString::fromStdString(form.hubHost));
  form.pageSize = 50;
  form.selectedGroup = -2;
  form.views->reloadRows();
  form.tvControl->expandAll();
  form.tvControl->setCurrentItem(form.tvControl->topLevelItem(0));
}

// Notes the class of every form drawn: a form is polished before its first picture.
class FormRecorder : public QObject {
 public:
  std::set<std::string> seen;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Polish && e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    // Windows, and forms shown inside another form (the charts of the monitor view); Qt's own
    // pop-ups are no forms.
    const std::string name = className(*w);
    const bool form = name.size() > 4 && (name.ends_with("Form") || name.ends_with("From"));
    if (name.rfind("Q", 0) != 0 && (w->isWindow() || form)) seen.insert(name);
    return false;
  }

 private:
  static std::string className(const QWidget& w) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(w).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(w).name();
    std::free(name);
    // Forms are listed by class name, without the plug-in's namespace.
    const size_t scope = text.rfind("::");
    return scope == std::string::npos ? text : text.substr(scope + 2);
  }
};

// The hub named by QARV_SCREENS_HUB, logged in to as the login form does; false when not asked or
// refused.
bool logInToHub(TMainForm& form) {
  const char* hub = std::getenv("QARV_SCREENS_HUB");
  if (!hub || !*hub) return false;
  const std::string where = hub;
  const size_t colon = where.rfind(':');
  const char* login = std::getenv("QARV_SCREENS_LOGIN");
  const char* password = std::getenv("QARV_SCREENS_PASSWORD");
  if (colon == std::string::npos || !login || !password) {
    std::fprintf(stderr, "client_screens: QARV_SCREENS_HUB needs host:port, QARV_SCREENS_LOGIN and QARV_SCREENS_PASSWORD\n");
    return false;
  }
  form.hubHost = where.substr(0, colon);
  form.hubPort = std::atoi(where.c_str() + colon + 1);
  LoginSession session;
  const int result = loginRequest(form.hubHost, form.hubPort, login, password, form.listenPort, session);
  if (result != 1) {
    std::fprintf(stderr, "client_screens: the login at %s was refused (%d)\n", hub, result);
    return false;
  }
  form.loginName = login;
  form.SetLoginPassword(session.password);
  form.SetLoginKeyText(session.keyText);
  qarv::plugin::SetHubSessionSecret(&form, session.secret);
  form.operatorId = session.operatorId;
  form.passwordAlgorithm = session.passwordAlgorithm;
  StampLoginTime(form);
  return form.FinishStartup();
}

// A menu as it shows when open; `at` in the picture's coordinates.
void drawMenu(QPainter& painter, QMenu* menu, QPoint at) {
  menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  painter.drawPixmap(at, menu->grab());
  menu->hide();
}

// The main window with a menu of the menu bar open and, when given, one of its submenus beside it.
QPixmap mainWithMenu(TMainForm& form, QAction* top, QAction* sub = nullptr, QAction* subsub = nullptr) {
  QPixmap picture = form.grab();
  QPainter painter(&picture);
  QMenuBar* bar = form.menuBar();
  const QRect entry = bar->actionGeometry(top);
  QPoint at = bar->mapTo(&form, entry.bottomLeft()) + QPoint(0, 1);
  QMenu* menu = top->menu();
  menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  QRect subRect = sub ? menu->actionGeometry(sub) : QRect();
  painter.drawPixmap(at, menu->grab());
  const int menuWidth = menu->width();
  menu->hide();
  if (sub) {
    QPoint subAt = at + QPoint(menuWidth - 2, subRect.top());
    QMenu* subMenu = sub->menu();
    subMenu->popup(QPoint(0, 0));
    QApplication::processEvents();
    QRect subsubRect = subsub ? subMenu->actionGeometry(subsub) : QRect();
    const int subWidth = subMenu->width();
    painter.drawPixmap(subAt, subMenu->grab());
    subMenu->hide();
    if (subsub) drawMenu(painter, subsub->menu(), subAt + QPoint(subWidth - 2, subsubRect.top()));
  }
  return picture;
}

// The main window with a context menu open over the list or the tree.
QPixmap mainWithPopup(TMainForm& form, QMenu* menu, QWidget* over) {
  QPixmap picture = form.grab();
  QPainter painter(&picture);
  drawMenu(painter, menu, over->mapTo(&form, QPoint(over->width() / 3, 40)));
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: client_screens <output folder>\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const fs::path installation = fs::absolute("..");
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QTemporaryDir temp;
  if (!temp.isValid()) return 1;
  const fs::path tree = temp.path().toStdString();
  std::error_code ec;
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "run");
  fs::create_directories(tree / "log");
  fs::copy(installation / "conf", tree / "conf", fs::copy_options::recursive, ec);
  for (const char* shared : {"images", "help", "language", "datamodel", "configtemplate"})
    fs::create_directory_symlink(installation / shared, tree / shared, ec);
  setenv("QARV_RUN_DIR", (tree / "run").c_str(), 1);
  setenv("QARV_PLUGIN_DIR", (installation / "bin").c_str(), 1);
  fs::create_directories(out);
  fs::current_path(tree / "bin");

  QApplication app(argc, argv);
  FormRecorder recorder;
  app.installEventFilter(&recorder);
  const bool oneForm = std::getenv("QARV_SCREENS_ONE") != nullptr;
  const bool fromHub = std::getenv("QARV_SCREENS_HUB") != nullptr;
  int written = 0;
  auto save = [&](QWidget* w, const std::string& name, const char* lang) {
    QApplication::processEvents();
    const std::string file = (out / (name + "_" + lang + ".png")).string();
    if (w->grab().save(QString::fromStdString(file))) {
      std::printf("%s\n", file.c_str());
      ++written;
    }
  };
  for (int languageId : {1033, 2052}) {
    const char* lang = languageId == 2052 ? "zh" : "en";
    SetLanguageId(languageId);
    if (LoadLangLibrary(languageId) != 0) {
      std::fprintf(stderr, "client_screens: the language library of %d is missing\n", languageId);
      return 1;
    }
    recorder.seen.clear();
    {
      TMainForm form;
      form.resize(1280, 720);
      if (fromHub) {
        if (!logInToHub(form)) return 1;
        form.tvControl->expandAll();
      } else {
        fillSample(form);
      }
      form.show();
      save(&form, "main", lang);
      if (!oneForm) {
        auto savePicture = [&](const QPixmap& picture, const std::string& name) {
          const std::string file = (out / (name + "_" + lang + ".png")).string();
          if (picture.save(QString::fromStdString(file))) {
            std::printf("%s\n", file.c_str());
            ++written;
          }
        };
        savePicture(mainWithMenu(form, form.item("mmSystem"), form.item("mmOperatorManagement")), "main_menu_system");
        savePicture(mainWithMenu(form, form.item("mmSystem"), form.item("mmSystemConfigure"),
                                 form.item("mmChangeLanguage")),
                    "main_menu_system_configure");
        for (const char* menu : {"mmDevice", "mmConfigure", "mmPerformance", "HelpH1"})
          savePicture(mainWithMenu(form, form.item(menu)), std::string("main_menu_") + menu);
        savePicture(mainWithPopup(form, form.pmListView, form.lvInformation), "main_popup_list");
        savePicture(mainWithPopup(form, form.pmDeviceGroup, form.tvControl), "main_popup_group");
        {
          // The status bar while the hub's database is away, and the box of an account removed.
          const QString before = form.panelText(0);
          form.setPanelText(0, QString::fromStdString(LoadLangString(36616)));
          save(&form, "main_database_away", lang);
          form.setPanelText(0, before);
          QMessageBox removed(&form);
          vcl::BuildMessageBox(removed, QString::fromStdString(LoadLangString(36617)),
                               QString::fromStdString(LoadLangString(1)), vcl::MB_OK | vcl::MB_ICONWARNING);
          removed.show();
          save(&removed, "box_account_removed", lang);
          removed.hide();
          // The delete question naming the tasks that still wait for a selected device.
          HoldingTasks holding;
          holding.deploy = {"Firmware 2.4 for the lobby", "Night config"};
          holding.backup = {"Weekly backup"};
          QMessageBox held(&form);
          vcl::BuildMessageBox(held,
                               QString::fromStdString(LoadLangFormat(30190, "%s", HoldingTasksText(holding).c_str())),
                               QString::fromStdString(LoadLangString(1)), vcl::MB_YESNO | vcl::MB_ICONWARNING);
          held.show();
          save(&held, "box_delete_held_devices", lang);
          held.hide();
        }
        {
          TAboutForm about(&form, languageId == 2052);
          about.show();
          save(&about, "about", lang);
        }
        {
          TLockForm lock(&form, form, form.loginName);
          lock.show();
          save(&lock, "lock", lang);
        }
        {
          // The idle lock, with the main window's data covered as it is while the client is locked.
          TLockForm idle(&form, form, form.loginName, 5);
          form.centralWidget()->setVisible(false);
          idle.show();
          save(&idle, "lock_idle", lang);
          savePicture(form.grab(), "main_locked");
          form.centralWidget()->setVisible(true);
        }
        {
          TLoadDataForm loading(&form, form, [&form](const std::vector<DeviceGroupData>& g) { form.buildGroupTree(g); }, false);
          loading.CGauge1->setValue(66);
          loading.show();
          save(&loading, "loading", lang);
        }
        renderPluginScreens(out.string(), form, languageId == 2052);
      }
      if (fromHub) deleteOnlineOperatorRequest(form.hubHost, form.hubPort, form.loginName, form.operatorId);
      form.connectionLost = 1;  // closing asks nothing
    }
    std::ofstream list(out / (std::string("forms_") + lang + ".txt"), std::ios::trunc);
    for (const std::string& name : recorder.seen) list << name << "\n";
  }
  FreeLangLibrary();
  return written > 0 ? 0 : 1;
}
