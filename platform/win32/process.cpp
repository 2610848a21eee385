#include "platform/win32/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win32/dynlib.h"
#include "platform/win32/paths.h"

extern char** environ;

namespace qarv::win32 {

namespace {

struct Child {
  pid_t pid = 0;
  std::mutex mutex;
  bool ended = false;
  unsigned exitCode = 0;
  rusage usage{};
};

}  // namespace

struct ProcessObject {
  std::shared_ptr<Child> child;
};

namespace {

std::mutex registryMutex;
std::map<pid_t, std::shared_ptr<Child>> registry;  // children not yet forgotten

// Collects the child's end when it has come; true when it has ended. The end is collected only
// under the child's lock, so while the lock is held an unended child's id is still its own.
bool reapLocked(Child& c) {
  if (c.ended) return true;
  int status = 0;
  rusage ru{};
  pid_t r;
  do {
    r = ::wait4(c.pid, &status, WNOHANG, &ru);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  c.ended = true;
  if (r == c.pid) {
    c.usage = ru;
    if (WIFEXITED(status)) c.exitCode = static_cast<unsigned>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) c.exitCode = 128u + static_cast<unsigned>(WTERMSIG(status));
  }
  // r < 0 (ECHILD): somebody else collected it; its status is lost.
  return true;
}

bool reap(Child& c) {
  std::lock_guard lock(c.mutex);
  return reapLocked(c);
}

// Sends a signal unless the child has ended; false when it had.
bool signalIfRunning(Child& c, int sig) {
  std::lock_guard lock(c.mutex);
  if (reapLocked(c)) return false;
  ::kill(c.pid, sig);
  return true;
}

// Forgets children that ended and that no handle refers to any more; collects the ends of
// children without handles so that no zombie stays behind.
void prune() {
  std::lock_guard lock(registryMutex);
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second.use_count() == 1 && reap(*it->second)) it = registry.erase(it);
    else ++it;
  }
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string own = programFolder() + "/" + name;
  if (executable(own)) return own;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return {};
}

std::shared_ptr<Child> childOf(HANDLE h) { return h ? h->child : nullptr; }

}  // namespace

bool CreateProcessA(const std::string& commandLine, const std::string& currentDirectory,
                    PROCESS_INFORMATION* info) {
  prune();
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) {
    SetLastError(EINVAL);
    return false;
  }
  std::string program = findProgram(words[0]);
  if (program.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!currentDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc);
    return false;
  }
  auto child = std::make_shared<Child>();
  child->pid = pid;
  {
    std::lock_guard lock(registryMutex);
    registry[pid] = child;
  }
  if (info) {
    info->hProcess = new ProcessObject{child};
    info->dwProcessId = pid;
  }
  return true;
}

HANDLE OpenProcess(int processId) {
  prune();
  std::lock_guard lock(registryMutex);
  auto it = registry.find(processId);
  if (processId <= 0 || it == registry.end()) {
    SetLastError(ESRCH);
    return nullptr;
  }
  return new ProcessObject{it->second};
}

bool CloseHandle(HANDLE handle) {
  if (!handle) {
    SetLastError(EINVAL);
    return false;
  }
  delete handle;
  prune();
  return true;
}

int GetProcessId(HANDLE handle) {
  auto c = childOf(handle);
  return c ? c->pid : 0;
}

unsigned WaitForSingleObject(HANDLE handle, unsigned timeoutMs) {
  auto c = childOf(handle);
  if (!c) {
    SetLastError(EINVAL);
    return WAIT_FAILED;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (reap(*c)) return WAIT_OBJECT_0;
    if (timeoutMs != 0xFFFFFFFFu && Clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

bool TerminateProcess(HANDLE handle, unsigned exitCode) {
  auto c = childOf(handle);
  if (!c) {
    SetLastError(EINVAL);
    return false;
  }
  if (!signalIfRunning(*c, SIGTERM)) {
    SetLastError(ESRCH);
    return false;
  }
  if (WaitForSingleObject(handle, kTerminateGraceMs) != WAIT_OBJECT_0) {
    signalIfRunning(*c, SIGKILL);
    if (WaitForSingleObject(handle, 5000) != WAIT_OBJECT_0) {
      SetLastError(ETIMEDOUT);
      return false;
    }
  }
  std::lock_guard lock(c->mutex);
  c->exitCode = exitCode;
  return true;
}

bool GetExitCodeProcess(HANDLE handle, unsigned* exitCode) {
  auto c = childOf(handle);
  if (!c || !exitCode) {
    SetLastError(EINVAL);
    return false;
  }
  if (!reap(*c)) {
    *exitCode = STILL_ACTIVE;
    return true;
  }
  std::lock_guard lock(c->mutex);
  *exitCode = c->exitCode;
  return true;
}

bool GetProcessTimes(HANDLE handle, std::uint64_t* kernelTime, std::uint64_t* userTime) {
  auto c = childOf(handle);
  if (!c || !kernelTime || !userTime) {
    SetLastError(EINVAL);
    return false;
  }
  // The lock keeps the id from being collected (and given to another program) meanwhile.
  std::lock_guard lock(c->mutex);
  if (reapLocked(*c)) {
    auto units = [](const timeval& t) {
      return static_cast<std::uint64_t>(t.tv_sec) * 10000000ull +
             static_cast<std::uint64_t>(t.tv_usec) * 10ull;
    };
    *kernelTime = units(c->usage.ru_stime);
    *userTime = units(c->usage.ru_utime);
    return true;
  }
  // Fields 14 and 15 of /proc/PID/stat (user, system) in clock ticks; the command name (field
  // 2) may hold blanks and parentheses, so fields are counted after its last ')'.
  std::ifstream in("/proc/" + std::to_string(c->pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) {
    SetLastError(ESRCH);
    return false;
  }
  auto close = line.rfind(')');
  if (close == std::string::npos) {
    SetLastError(EPROTO);
    return false;
  }
  std::istringstream fields(line.substr(close + 1));
  std::string skip;
  for (int i = 3; i <= 13; ++i) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) {
    SetLastError(EPROTO);
    return false;
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  *userTime = utime * 10000000ull / static_cast<unsigned long long>(ticks);
  *kernelTime = stime * 10000000ull / static_cast<unsigned long long>(ticks);
  return true;
}

bool GetProcessMemoryInfo(HANDLE handle, PROCESS_MEMORY_COUNTERS* counters) {
  auto c = childOf(handle);
  if (!c || !counters) {
    SetLastError(EINVAL);
    return false;
  }
  std::lock_guard lock(c->mutex);
  if (reapLocked(*c)) {
    SetLastError(ESRCH);
    return false;
  }
  std::ifstream in("/proc/" + std::to_string(c->pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream value(line.substr(6));
      unsigned long long kb = 0;
      if (value >> kb) {
        counters->WorkingSetSize = kb * 1024ull;
        return true;
      }
    }
  }
  SetLastError(ESRCH);  // gone, or a zombie without memory
  return false;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace qarv::win32
