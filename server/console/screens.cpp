// Renders the console's main window with each page in front, every tab of the Configuration
// page and the About dialog to PNG files on the offscreen platform, for a person to look at the
// layouts. Run from the installation's bin folder:
//   console_screens <output folder> [language id]
// It works on a copy of ../conf (auto start off) in a temporary folder, so nothing is started
// and no setting is changed.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/toolbelt/ini.h"
#include "server/console/Aboutfrm.h"
#include "server/console/Configurationfrm.h"
#include "server/console/Mainfrm.h"
#include "server/console/consoleglobals.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_screens <output folder> [language id]\n");
    return 2;
  }
  fs::path out = fs::absolute(argv[1]);
  std::string language = argc > 2 ? argv[2] : "1033";
  fs::path installation = fs::absolute("..");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QTemporaryDir temp;
  if (!temp.isValid()) return 1;
  fs::path tree = temp.path().toStdString();
  std::error_code ec;
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "run");
  fs::copy(installation / "conf", tree / "conf", fs::copy_options::recursive, ec);
  for (const char* shared : {"images", "help"}) fs::create_directory_symlink(installation / shared, tree / shared, ec);
  if (ini_t ini = ini_open((tree / "conf/server.ini").c_str())) {
    ini_set_int_value(ini, "MAIN", "AutoStart", 0);
    ini_set_int_value(ini, "MAIN", "LanguageID", std::atoi(language.c_str()));
    ini_set_string_value(ini, "LOG", "LogDirName", "log");
    ini_save(ini);
    ini_close(ini);
  }
  setenv("QARV_RUN_DIR", (tree / "run").c_str(), 1);
  fs::create_directories(out);
  fs::current_path(tree / "bin");

  QApplication app(argc, argv);
  int written = 0;
  auto save = [&](QWidget* w, const std::string& name) {
    QApplication::processEvents();
    std::string file = (out / (name + "_" + language + ".png")).string();
    if (w->grab().save(QString::fromStdString(file))) {
      std::printf("%s\n", file.c_str());
      ++written;
    }
  };
  {
    TMainForm form;
    form.show();
    const char* pages[] = {"home", "configuration", "online_users", "task_process"};
    for (int i = 0; i < 4; ++i) {
      form.lvGuide->setCurrentRow(i);
      form.lvGuideClick();
      if (i == 1) {
        const char* tabs[] = {"general", "maincomm", "tr069", "database", "logging"};
        for (int t = 0; t < 5; ++t) {
          _ConfigurationForm->PageControl1->setCurrentIndex(t);
          save(&form, std::string("main_configuration_") + tabs[t]);
        }
        // Values of a file that the page cannot show as they are: the note under the tabs.
        ServerSettings kept = form.Settings;
        form.Settings.CwmpdMaxConnection = 5000000;
        form.Settings.ConnRequestAuthMode = "Digest";
        form.Settings.LogLevels[LogCore] = 9;
        _ConfigurationForm->InitServerConfig();
        _ConfigurationForm->PageControl1->setCurrentIndex(TConfigurationForm::TabTr069);
        save(&form, "main_configuration_out_of_range");
        form.Settings = kept;
        _ConfigurationForm->InitServerConfig();
      } else {
        save(&form, std::string("main_") + pages[i]);
      }
    }
    form.resize(1000, 700);
    save(&form, "main_large_task_process");
    form.showLogWarning(true);
    save(&form, "main_log_cannot_be_written");
    form.showLogWarning(false);
    // A server program started while its database is down waits for it: the status bar says so.
    form.supervision.table[0].waitsForDatabase = true;
    form.supervision.updateRestartStatus();
    save(&form, "main_waiting_for_database");
    form.supervision.table[0].waitsForDatabase = false;
    form.supervision.updateRestartStatus();
    TAboutForm about(&form);
    about.show();
    save(&about, "about");
  }
  return written > 0 ? 0 : 1;
}
