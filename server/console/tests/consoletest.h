#pragma once
// Test support of the console: a QApplication on the offscreen platform, a private installation
// tree to run the console in (bin/ as working directory), the stand-in server programs first on
// PATH, and message boxes answered by the test.
#include <QApplication>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/messagebox.h"

namespace consoletest {

QApplication& app();
// Runs the event loop until the condition holds; false when the time ran out.
bool processUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for a while (to see that something does not happen).
void processFor(int ms);

struct StartRecord {
  std::string program;
  int pid = 0;
  std::string show, report, language;
  long long ms = 0;
};

class ConsoleTree {
 public:
  ConsoleTree();
  ~ConsoleTree();
  std::string root;  // the tree; its bin/ is the working directory
  std::string conf(const std::string& file) const { return root + "/conf/" + file; }
  void setString(const std::string& file, const char* section, const char* key, const std::string& value);
  void setInt(const std::string& file, const char* section, const char* key, int value);
  std::string readString(const std::string& file, const char* section, const char* key);
  std::string fileText(const std::string& file) const;
  std::vector<StartRecord> starts() const;
  std::vector<StartRecord> startsOf(const std::string& program) const;

 private:
  std::string oldDir_;
};

// Answers message boxes and keeps what they said.
class MessageBoxes {
 public:
  explicit MessageBoxes(int answer = vcl::IDOK);
  ~MessageBoxes();
  std::vector<vcl::MessageBoxCall> calls;
  int answer;
  QString lastText() const { return calls.empty() ? QString() : calls.back().text; }
};

// True when the process id no longer names a live process.
bool processGone(int pid);

}  // namespace consoletest
