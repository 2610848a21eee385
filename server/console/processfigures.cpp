#include "server/console/processfigures.h"

#include "platform/toolbelt/steadyclock.h"

using namespace qarv::win32;

double GetProcessMemoryKB(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(process, &counters)) return 0;
  return static_cast<double>(counters.WorkingSetSize >> 10);
}

std::int64_t CpuUsageMeter::nowMs() const { return toolbelt::steadyMs(); }

double CpuUsageMeter::GetProcessCpuUsage(HANDLE process) {
  std::uint64_t kernel = 0, user = 0;
  if (!GetProcessTimes(process, &kernel, &user)) return 0;
  std::int64_t cpuMs = static_cast<std::int64_t>((kernel + user) / 10000);
  std::int64_t now = nowMs();
  int pid = GetProcessId(process);
  auto it = readings_.find(pid);
  if (it == readings_.end()) {
    readings_[pid] = Reading{cpuMs, now, 0};
    return 0;
  }
  Reading& r = it->second;
  if (now - r.atMs < 500) return r.share;
  double share = static_cast<double>(cpuMs - r.cpuMs) * 100.0 / static_cast<double>(now - r.atMs);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors > 0) share /= info.dwNumberOfProcessors;
  r = Reading{cpuMs, now, share};
  return share;
}
