// A stand-in for hub, cpegate and filedepot, built under each name. It starts through the
// server process shell like the real programs and is steered by the environment, per program
// NAME (HUB, CPEGATE, FILEDEPOT):
//   STANDIN_LOG_DIR            each start appends "<name> <pid> <show> <report> <lang> <ms>" to starts.log
//   STANDIN_<NAME>_REPORT      "<text id> <ok>" to report (default: its own text id, success)
//   STANDIN_<NAME>_REPORT_AFTER_STARTS  reports only once starts.log holds that many starts (at most
//                              30 s): the console may kill the others at the report, maybe before
//                              they could record their start
//   STANDIN_<NAME>_THEN_REPORT "<text id> <ok>": a second report once STANDIN_LOG_DIR holds a file
//                              "go-<name>" (a program that waited for its database, then started)
//   STANDIN_<NAME>_EXIT_AFTER_MS  exits that long after its start (and report)
//   STANDIN_<NAME>_IGNORE_TERM    ignores SIGTERM
//   STANDIN_<NAME>_BURN           keeps a processor busy
//   STANDIN_LANGUAGE_DIR       language folder of the stand-in (in place of QARV_LANGUAGE_DIR)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/common/processshell.h"

namespace {

std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

size_t recordedStarts(const std::string& dir) {
  std::ifstream in(dir + "/starts.log");
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void awaitStarts(const std::string& dir, const std::string& count) {
  if (dir.empty() || count.empty()) return;
  const size_t wanted = static_cast<size_t>(std::atol(count.c_str()));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (recordedStarts(dir) < wanted && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (std::string dir = env("STANDIN_LANGUAGE_DIR"); !dir.empty()) setenv("QARV_LANGUAGE_DIR", dir.c_str(), 1);

  if (std::string dir = env("STANDIN_LOG_DIR"); !dir.empty() && argc >= 4) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s %d %s %s %s %lld\n", name.c_str(), static_cast<int>(getpid()), argv[1],
                          argv[2], argv[3], nowMs());
    int fd = ::open((dir + "/starts.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      [[maybe_unused]] auto w = ::write(fd, line, static_cast<size_t>(n));
      ::close(fd);
    }
  }
  if (env("STANDIN_" + upper + "_IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);

  ServerShellHooks hooks;
  int ownText = 3;
  hooks.startResultMessage = WM_HUB_START_RESULT;
  if (name == "cpegate") hooks.startResultMessage = WM_CPEGATE_START_RESULT, ownText = 4;
  if (name == "filedepot") hooks.startResultMessage = WM_FILEDEPOT_START_RESULT, ownText = 5;
  hooks.run = [&](bool) {
    int textId = ownText, ok = 1;
    if (std::string report = env("STANDIN_" + upper + "_REPORT"); !report.empty())
      std::sscanf(report.c_str(), "%d %d", &textId, &ok);
    awaitStarts(env("STANDIN_LOG_DIR"), env("STANDIN_" + upper + "_REPORT_AFTER_STARTS"));
    reportStartResult(textId, ok);
    if (std::string then = env("STANDIN_" + upper + "_THEN_REPORT"); !then.empty()) {
      std::sscanf(then.c_str(), "%d %d", &textId, &ok);
      const std::string go = env("STANDIN_LOG_DIR") + "/go-" + name;
      while (access(go.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reportStartResult(textId, ok);
    }
    auto start = std::chrono::steady_clock::now();
    std::string exitAfter = env("STANDIN_" + upper + "_EXIT_AFTER_MS");
    bool burn = env("STANDIN_" + upper + "_BURN") == "1";
    volatile unsigned long spin = 0;
    for (;;) {
      if (!exitAfter.empty() &&
          std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(std::atol(exitAfter.c_str())))
        std::exit(3);
      if (burn) {
        for (int i = 0; i < 1000000; ++i) spin = spin + 1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  };
  return runServerProcess(argc, argv, hooks);
}
