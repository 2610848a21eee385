#pragma once
// A throw-away installation tree for running the real server programs in tests: bin/ with the built
// programs (linked or copied, so that a program's own folder is this tree's bin/) and every library
// beside them, language/, conf/, run/, log/ and the data folders; settings files written by the test;
// programs started in bin/ as the console starts them.
#include <map>
#include <string>
#include <vector>

#include "platform/win32/process.h"

namespace qarv::test {

// Keys of an ini file, "SECTION/Key" -> value.
using IniValues = std::map<std::string, std::string>;

class InstallTree {
 public:
  // `programs`: names of the staged tree's bin/ to place in this tree's bin/.
  InstallTree(const std::string& prefix, const std::vector<std::string>& programs);
  ~InstallTree();
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  const std::string& dir() const { return dir_; }
  std::string binDir() const { return dir_ + "/bin"; }
  // A path inside the tree ("conf/server.ini").
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
  void writeFile(const std::string& relative, const std::string& bytes) const;
  std::string readFile(const std::string& relative) const;
  // Writes an ini file holding exactly the keys given.
  void writeIni(const std::string& relative, const IniValues& values) const;
  // Every file of log/, one after the other.
  std::string logText() const;

 private:
  std::string dir_;
};

// A program of a tree, started in its bin/ with "<name> <arguments>"; ended when the object goes.
class RunningProgram {
 public:
  RunningProgram() = default;
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool start(const InstallTree& tree, const std::string& commandLine);
  bool alive();
  int pid() const { return process_.dwProcessId; }
  // SIGTERM, as the console ends a child; true when it ended by itself within `ms` with exit code 0.
  bool terminate(unsigned ms = 10000);
  // Waits up to `ms` for it to end by itself: its exit code, or -1 while it still runs.
  int waitExit(unsigned ms);
  // Ends it at once if it still runs.
  void kill();

 private:
  qarv::win32::PROCESS_INFORMATION process_;
};

// A password in the protected form the settings files keep.
std::string storedPassword(const std::string& plain);

}  // namespace qarv::test
