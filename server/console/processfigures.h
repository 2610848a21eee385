#pragma once
// CPU share and memory of a child process, for the Task process page.
#include <cstdint>
#include <map>

#include "platform/win32/process.h"

// Resident memory in KB (rounded down); 0 when it cannot be read (the process has ended).
double GetProcessMemoryKB(qarv::win32::HANDLE process);

// CPU share in percent of the whole machine since the previous reading of the same process.
// The first reading of a process gives 0; readings closer together than half a second give the
// share of the previous one, so that repainting a row does not measure over a few milliseconds.
class CpuUsageMeter {
 public:
  double GetProcessCpuUsage(qarv::win32::HANDLE process);
  // The clock, in milliseconds (steady; replaceable for tests).
  virtual std::int64_t nowMs() const;
  virtual ~CpuUsageMeter() = default;

 private:
  struct Reading {
    std::int64_t cpuMs = 0;
    std::int64_t atMs = 0;
    double share = 0;
  };
  std::map<int, Reading> readings_;
};
