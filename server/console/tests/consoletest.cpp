#include "consoletest.h"

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/toolbelt/ini.h"
#include "server/console/consoleglobals.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;

namespace consoletest {

QApplication& app() {
  static int argc = 1;
  static char name[] = "console_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

bool processUntil(const std::function<bool()>& done, int timeoutMs) {
  app();
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    usleep(2000);
  }
  return true;
}

void processFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    usleep(2000);
  }
}

ConsoleTree::ConsoleTree() {
  app();
  root = qarv::test::makeTempDir("console-tree");
  for (const char* sub : {"bin", "run", "log", "help"}) fs::create_directories(root + "/" + sub);
  fs::copy(qarv::test::sourceDir() + "/conf", root + "/conf", fs::copy_options::recursive);
  fs::copy(qarv::test::sourceDir() + "/help", root + "/help", fs::copy_options::recursive);
  fs::create_directory_symlink(qarv::test::sourceDir() + "/images", root + "/images");
  setString("server.ini", "LOG", "LogDirName", "log");
  oldDir_ = fs::current_path().string();
  fs::current_path(root + "/bin");
  setenv("QARV_RUN_DIR", (root + "/run").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  setenv("STANDIN_LOG_DIR", root.c_str(), 1);
  static bool pathSet = false;
  if (!pathSet) {
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(STANDIN_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    pathSet = true;
  }
  GLanguageID = 2052;
  GDbPool = nullptr;
}

ConsoleTree::~ConsoleTree() {
  std::error_code ec;
  fs::current_path(oldDir_, ec);
  fs::remove_all(root, ec);
}

void ConsoleTree::setString(const std::string& file, const char* section, const char* key, const std::string& value) {
  ini_t ini = ini_open(conf(file).c_str());
  ini_set_string_value(ini, section, key, value.c_str());
  ini_save(ini);
  ini_close(ini);
}

void ConsoleTree::setInt(const std::string& file, const char* section, const char* key, int value) {
  ini_t ini = ini_open(conf(file).c_str());
  ini_set_int_value(ini, section, key, value);
  ini_save(ini);
  ini_close(ini);
}

std::string ConsoleTree::readString(const std::string& file, const char* section, const char* key) {
  ini_t ini = ini_open(conf(file).c_str());
  std::string v = ini_get_string_value(ini, section, key, "<missing>");
  ini_close(ini);
  return v;
}

std::string ConsoleTree::fileText(const std::string& file) const {
  std::ifstream in(conf(file));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<StartRecord> ConsoleTree::starts() const {
  std::vector<StartRecord> out;
  std::ifstream in(root + "/starts.log");
  StartRecord r;
  while (in >> r.program >> r.pid >> r.show >> r.report >> r.language >> r.ms) out.push_back(r);
  return out;
}

std::vector<StartRecord> ConsoleTree::startsOf(const std::string& program) const {
  std::vector<StartRecord> out;
  for (auto& r : starts())
    if (r.program == program) out.push_back(r);
  return out;
}

MessageBoxes::MessageBoxes(int a) : answer(a) {
  vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& c) {
    calls.push_back(c);
    return answer;
  });
}

MessageBoxes::~MessageBoxes() { vcl::SetMessageBoxHook({}); }

bool processGone(int pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

}  // namespace consoletest
