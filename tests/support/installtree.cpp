/*
 * Builds a temporary installation out of the staged one and runs its programs as child processes.
 * InstallTree owns the directory, fills it with links and gives tests access to its settings and
 * logs; RunningProgram owns one process at a time and ends it when it goes. A tree should
 * therefore outlive the programs started from it.
 */
#include "tests/support/installtree.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/toolbelt/passwordstore.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace qarv::win32;

namespace qarv::test {

namespace {

// A hard link where the file system allows it, else a copy: either way the program's own path
// lies in the tree (a symbolic link would lead the program back to the staged tree).
void linkOrCopy(const fs::path& from, const fs::path& to) {
  // The error code keeps a refused link, such as one across file systems, from throwing; a copy
  // that fails does throw.
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

InstallTree::InstallTree(const std::string& prefix, const std::vector<std::string>& programs)
    : dir_(makeTempDir(prefix)) {
  // The directories come first, because the links below are created inside them.
  for (const char* sub : {"bin", "conf", "language", "run", "log", "tmp", "configtemplate", "softwarelibrary",
                          "httproot/download", "httproot/upload"})
    fs::create_directories(dir_ + "/" + sub);
  const std::string staged = root();
  // Libraries need only a symbolic link, while the programs go through linkOrCopy to have a path
  // of their own in the tree.
  for (const auto& entry : fs::directory_iterator(staged + "/bin"))
    if (entry.path().extension() == ".so") fs::create_symlink(entry.path(), binDir() + "/" + entry.path().filename().string());
  for (const std::string& program : programs) linkOrCopy(staged + "/bin/" + program, binDir() + "/" + program);
  for (const auto& entry : fs::directory_iterator(staged + "/language"))
    fs::create_symlink(entry.path(), dir_ + "/language/" + entry.path().filename().string());
}

InstallTree::~InstallTree() {
  // With an error code remove_all does not throw for files it cannot delete; an exception out of a
  // destructor would end the test program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void InstallTree::writeFile(const std::string& relative, const std::string& bytes) const {
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // program started next reads the file.
  std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << bytes;
}

std::string InstallTree::readFile(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A key is the section and the name joined by a slash: "Db/Host" with value "x" gives "[Db]" and
// "Host=x". Grouping through the map writes each section once, even if its keys are not adjacent,
// and sorts the sections by name.
void InstallTree::writeIni(const std::string& relative, const IniValues& values) const {
  std::map<std::string, std::vector<std::string>> sections;
  for (const auto& [key, value] : values) {
    auto slash = key.find('/');
    sections[key.substr(0, slash)].push_back(key.substr(slash + 1) + "=" + value);
  }
  std::string text;
  for (const auto& [section, lines] : sections) {
    text += "[" + section + "]\n";
    for (const auto& line : lines) text += line + "\n";
  }
  writeFile(relative, text);
}

std::string InstallTree::logText() const {
  std::string text;
  // A log directory that cannot be opened yields empty text instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_ + "/log", ec))
    if (entry.is_regular_file()) text += readFile("log/" + entry.path().filename().string());
  return text;
}

RunningProgram::~RunningProgram() { kill(); }

bool RunningProgram::start(const InstallTree& tree, const std::string& commandLine) {
  // Ends a program still held from an earlier start, whose handle would otherwise be overwritten
  // and lost.
  kill();
  return CreateProcessA(tree.binDir() + "/" + commandLine, tree.binDir(), &process_);
}

bool RunningProgram::alive() {
  unsigned code = 0;
  return process_.hProcess && GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE;
}

// Asks the program to end and is true only if it was running and exits with 0 within `ms`. The
// handle is kept, so waitExit can still fetch the code after a false result.
bool RunningProgram::terminate(unsigned ms) {
  if (!alive()) return false;
  ::kill(process_.dwProcessId, SIGTERM);
  if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return false;
  unsigned code = 999;
  GetExitCodeProcess(process_.hProcess, &code);
  return code == 0;
}

// -1 stands for no program or one still running after `ms`.
int RunningProgram::waitExit(unsigned ms) {
  if (!process_.hProcess) return -1;
  if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return -1;
  unsigned code = 999;
  GetExitCodeProcess(process_.hProcess, &code);
  return static_cast<int>(code);
}

void RunningProgram::kill() {
  if (!process_.hProcess) return;
  if (alive()) TerminateProcess(process_.hProcess, 1);
  CloseHandle(process_.hProcess);
  // Clearing the handle makes a second call do nothing, so the destructor can follow an explicit
  // kill().
  process_ = {};
}

std::string storedPassword(const std::string& plain) {
  char stored[PASSWORD_STORED_SIZE] = {};
  password_to_stored(plain.c_str(), stored, sizeof stored);
  return stored;
}

}  // namespace qarv::test
