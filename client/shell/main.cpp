// The client program: reads the language setting, loads the language library, creates the main
// window (login and start-up loading run inside) and runs until the window closes.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "plugins/host/langtext.h"
#include "client/shell/Mainfrm.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/vcl/messagebox.h"

namespace {

constexpr const char* kClientIni = "../conf/client.ini";
constexpr const char* kIcon = "../images/client.ico";

// The program's entry; 0 when it ran and ended normally, non-zero when it could not start.
int WinMain(int argc, char** argv) {
  ini_t ini = ini_open(kClientIni);
  if (!ini) {
    std::fprintf(stderr, "client: the settings file %s cannot be read\n", kClientIni);
    return 1;
  }
  SetLanguageId(ini_get_int_value(ini, "MAIN", "LanguageID", 1033));
  if (LoadLangLibrary(GetLanguageId()) != 0) SetLanguageId(1033);
  ini_close(ini);
  init_logging();
  set_logfile_path("../log");

  int exitCode = 0;
  QApplication application(argc, argv);  // before the guard: its box needs the application
  try {
    if (!QFileInfo::exists(kIcon)) throw std::runtime_error(std::string("The file ") + kIcon + " cannot be loaded.");
    application.setWindowIcon(QIcon(kIcon));
    TMainForm form;
    if (!form.FormCreate()) {
      std::fprintf(stderr, form.operatorId == -1 ? "client: the login was refused three times\n"
                                                 : "client: no login was made\n");
      exitCode = 2;
    } else {
      form.showMaximized();
      application.exec();
    }
  } catch (const std::exception& e) {
    vcl::MessageBox(nullptr, QString::fromStdString(e.what()), QString(), vcl::MB_OK | vcl::MB_ICONERROR);
  } catch (...) {
    vcl::MessageBox(nullptr, QString(), QString(), vcl::MB_OK | vcl::MB_ICONERROR);
  }
  FreeLangLibrary();
  shutdown_logging();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) { return WinMain(argc, argv); }
