#pragma once
// Child processes by handle (create, exit code, terminate, CPU time, memory), over
// posix_spawn, waitpid and /proc. Handles refer only to children of this process, so a process
// id that the system has given to another program is never signalled.
#include <cstdint>
#include <string>

namespace qarv::win32 {

struct ProcessObject;
using HANDLE = ProcessObject*;

constexpr unsigned STILL_ACTIVE = 259;
constexpr unsigned WAIT_OBJECT_0 = 0;
constexpr unsigned WAIT_TIMEOUT = 258;
constexpr unsigned WAIT_FAILED = 0xFFFFFFFFu;

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  int dwProcessId = 0;
};

// Starts a program. The command line is the program name and its arguments separated by
// blanks (double quotes keep blanks inside one argument). A name without "/" is looked for in
// this program's folder first, then along PATH. The child starts in `currentDirectory` (empty:
// this program's working directory), with this program's environment and no descriptors but
// 0, 1 and 2. False (GetLastError() tells why) when it could not be started.
bool CreateProcessA(const std::string& commandLine, const std::string& currentDirectory,
                    PROCESS_INFORMATION* info);

// A further handle of a child of this process; null for any other process id.
HANDLE OpenProcess(int processId);

// Releases a handle (the process itself goes on).
bool CloseHandle(HANDLE handle);

int GetProcessId(HANDLE handle);

// Ends the process: SIGTERM, then SIGKILL when it has not ended within kTerminateGraceMs.
// True once it has ended; its exit code is then `exitCode`. False when it had already ended.
constexpr unsigned kTerminateGraceMs = 2000;
bool TerminateProcess(HANDLE handle, unsigned exitCode);

// Waits up to `timeoutMs` (INFINITE as 0xFFFFFFFF) for the process to end.
unsigned WaitForSingleObject(HANDLE handle, unsigned timeoutMs);

// STILL_ACTIVE while the process runs; then its exit status (128 + signal number for a process
// ended by a signal that this library did not send).
bool GetExitCodeProcess(HANDLE handle, unsigned* exitCode);

// CPU time spent in the kernel and in user mode, in units of 100 ns; also after the end.
bool GetProcessTimes(HANDLE handle, std::uint64_t* kernelTime, std::uint64_t* userTime);

struct PROCESS_MEMORY_COUNTERS {
  std::uint64_t WorkingSetSize = 0;  // resident memory in bytes
};
// False once the process has ended.
bool GetProcessMemoryInfo(HANDLE handle, PROCESS_MEMORY_COUNTERS* counters);

struct SYSTEM_INFO {
  unsigned dwNumberOfProcessors = 0;
};
void GetSystemInfo(SYSTEM_INFO* info);

}  // namespace qarv::win32
