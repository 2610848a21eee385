// Child processes: start, exit code, termination, CPU time and memory of real children.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win32/dynlib.h"
#include "platform/win32/process.h"
#include "tests/support/testenv.h"
#include "testutil.h"

using namespace qarv::win32;
using win32test::kPeer;

namespace {

// Each test gets its own temporary folder, and start() leaves every child's handle with the
// fixture, so TearDown ends and closes them even when an ASSERT left the test early. A test must
// not close a handle it got from start(), or it would be closed twice.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override { dir = qarv::test::makeTempDir("win32-proc"); }
  void TearDown() override {
    for (HANDLE h : handles) {
      unsigned code = 0;
      // Some children sleep for 60 seconds; one that is still running is ended here so that it
      // does not outlive its test.
      if (GetExitCodeProcess(h, &code) && code == STILL_ACTIVE) TerminateProcess(h, 0);
      CloseHandle(h);
    }
    std::filesystem::remove_all(dir);
  }
  HANDLE start(const std::string& line, const std::string& folder = "") {
    PROCESS_INFORMATION pi;
    EXPECT_TRUE(CreateProcessA(line, folder, &pi)) << line << ": " << GetLastError();
    if (pi.hProcess) handles.push_back(pi.hProcess);
    return pi.hProcess;
  }
  std::string dir;
  std::vector<HANDLE> handles;
};

}  // namespace

TEST_F(Processes, ExitCodeIsStillActiveWhileRunningThenTheProgramsOwn) {
  HANDLE h = start(std::string(kPeer) + " sleep 300");
  ASSERT_TRUE(h);
  unsigned code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The child sleeps 300 ms, so a wait of 10 ms must time out; the 10000 ms below are an upper
  // limit, not the expected time.
  EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 0u);

  HANDLE seven = start(std::string(kPeer) + " exit 7");
  ASSERT_EQ(WaitForSingleObject(seven, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(seven, &code));
  EXPECT_EQ(code, 7u);
}

TEST_F(Processes, StartsInTheGivenFolderWithItsArguments) {
  HANDLE h = start(std::string(kPeer) + " cwd " + dir + "/cwd.txt", dir);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  // Both sides are made canonical, since the temporary path and the path the child reports may
  // differ by symbolic links.
  EXPECT_EQ(std::filesystem::canonical(win32test::readFile(dir + "/cwd.txt")),
            std::filesystem::canonical(dir));

  // Two blanks and a tab separate arguments without creating empty ones, and the quotes group two
  // words and are themselves removed.
  HANDLE args = start(std::string(kPeer) + " args " + dir + "/args.txt  0 1\t\"two words\" 2052");
  ASSERT_EQ(WaitForSingleObject(args, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(win32test::readFile(dir + "/args.txt"), "[0][1][two words][2052]");
}

TEST_F(Processes, MissingProgramOrEmptyLineIsNotStarted) {
  PROCESS_INFORMATION pi;
  EXPECT_FALSE(CreateProcessA("no_such_program_qarv 0 1 1033", "", &pi));
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_EQ(pi.hProcess, nullptr);
  EXPECT_FALSE(CreateProcessA("   ", "", &pi));
  EXPECT_FALSE(CreateProcessA(std::string(kPeer) + " exit 0", dir + "/missing-folder", &pi));
}

TEST_F(Processes, TerminateEndsTheChildWithTheGivenExitCode) {
  HANDLE h = start(std::string(kPeer) + " sleep 60000");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(TerminateProcess(h, 0));
  // A child that obeys the request must end before the grace time is used up.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kTerminateGraceMs));
  unsigned code = 1;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(TerminateProcess(h, 0));  // already ended
}

TEST_F(Processes, TerminateKillsAChildThatIgnoresTheRequest) {
  // The ready file tells that the child has set itself up; an earlier request could still end it
  // in the ordinary way.
  HANDLE h = start(std::string(kPeer) + " ignore-term " + dir + "/ready");
  ASSERT_TRUE(win32test::waitUntil([&] { return win32test::exists(dir + "/ready"); }));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(TerminateProcess(h, 3));
  // The whole grace time passes before the child is ended by force, and the code given to
  // TerminateProcess is still the one reported.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kTerminateGraceMs));
  unsigned code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 3u);
}

TEST_F(Processes, OpenProcessGivesHandlesOnlyForOwnChildren) {
  PROCESS_INFORMATION pi;
  // Created without start(), because the test closes this handle itself and TearDown must not
  // close it again.
  ASSERT_TRUE(CreateProcessA(std::string(kPeer) + " sleep 60000", "", &pi));
  HANDLE other = OpenProcess(pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetProcessId(other), pi.dwProcessId);
  // The creating handle is closed first: the child stays reachable by its id.
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(TerminateProcess(other, 0));
  CloseHandle(other);
  // Process 1, this test itself and 0 are not children of this program.
  EXPECT_EQ(OpenProcess(1), nullptr);
  EXPECT_EQ(OpenProcess(getpid()), nullptr);
  EXPECT_EQ(OpenProcess(0), nullptr);
}

TEST_F(Processes, CpuTimeOfABusyChildIsMeasuredAlsoAfterItsEnd) {
  HANDLE h = start(std::string(kPeer) + " burn 300 " + dir + "/ready");
  ASSERT_TRUE(win32test::waitUntil([&] { return win32test::exists(dir + "/ready"); }));
  std::uint64_t kernel = 0, user = 0;
  ASSERT_TRUE(GetProcessTimes(h, &kernel, &user));
  // Times are in units of 100 ns, so 10000 units make 1 ms: 300 ms burnt are 3,000,000 units and
  // give 300 here. The limit of 250 leaves some slack.
  EXPECT_GE((kernel + user) / 10000, 250u);  // milliseconds
  EXPECT_LT((kernel + user) / 10000, 60000u);
  ASSERT_TRUE(TerminateProcess(h, 0));
  std::uint64_t kernel2 = 0, user2 = 0;
  ASSERT_TRUE(GetProcessTimes(h, &kernel2, &user2));
  EXPECT_GE(kernel2 + user2, kernel + user);
}

TEST_F(Processes, ResidentMemoryOfAChildIsItsWorkingSet) {
  HANDLE h = start(std::string(kPeer) + " alloc 64 " + dir + "/ready");
  ASSERT_TRUE(win32test::waitUntil([&] { return win32test::exists(dir + "/ready"); }));
  PROCESS_MEMORY_COUNTERS pmc;
  ASSERT_TRUE(GetProcessMemoryInfo(h, &pmc));
  // 60 << 20 is 60 MiB, just under the 64 the child is asked for. A figure in KiB or pages would
  // fall far below it.
  EXPECT_GE(pmc.WorkingSetSize, 60ull << 20);
  EXPECT_LT(pmc.WorkingSetSize, 1ull << 30);
  ASSERT_TRUE(TerminateProcess(h, 0));
  // Unlike the CPU times, the memory figures are gone once the child has ended.
  EXPECT_FALSE(GetProcessMemoryInfo(h, &pmc));
}

TEST_F(Processes, NullHandlesAreRefused) {
  unsigned code;
  std::uint64_t k, u;
  PROCESS_MEMORY_COUNTERS pmc;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_FALSE(TerminateProcess(nullptr, 0));
  EXPECT_FALSE(GetProcessTimes(nullptr, &k, &u));
  EXPECT_FALSE(GetProcessMemoryInfo(nullptr, &pmc));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(SystemInfo, ProcessorCountIsTheOnlineCount) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwNumberOfProcessors, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
}
