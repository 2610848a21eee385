/*
 * Puts a recording relay in front of a test hub and prepares two folders in the hub's installation
 * tree. Requests sent to the relay's port reach the hub, while file() reads the tree on disk
 * directly. The free functions work without a hub.
 */
#include "plugins/provision/tests/provision_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace provision_test {

ProvisionHub::ProvisionHub() : hub_("provision_gui", "Admin-pass-29") {
  // The relay needs the hub's port, so hub_ must stay declared before relay_.
  relay_ = std::make_unique<RecordingRelay>(hub_.port());
  std::filesystem::create_directories(tree().path("configtemplate"));
  std::filesystem::create_directories(tree().path("softwarelibrary"));
}

std::string ProvisionHub::file(const std::string& relative) { return readFile(tree().path(relative)); }

std::vector<int> deviceRowsHolding(int status, int result) {
  constexpr int kPending = -1, kFailed = 2, kDone = 3;
  std::vector<int> decided;
  // ADD_FAILURE does not return, so status 0 with result 1 fails the test and still gives no rows.
  // Status 4 with result 1 gives {3, 2}, status 1 with result 1 gives {3, -1}.
  switch (result) {
    case -1: break;
    case 0: decided = {kFailed}; break;
    case 1: decided = {kDone, kFailed}; break;
    case 2: decided = {kDone}; break;
    default: ADD_FAILURE() << "no task result " << result; return {};
  }
  switch (status) {
    case 0:
      if (!decided.empty()) ADD_FAILURE() << "a waiting task has no result yet";
      return {};
    case 1:
      // Running: something decided, something still pending (a failure alone leaves no result).
      if (result == 0 || result == 2) ADD_FAILURE() << "a running task is only partly done or undecided";
      return result == -1 ? std::vector<int>{kFailed, kPending} : std::vector<int>{kDone, kPending};
    case 2:
    case 3: return decided;  // a suspended task keeps its status whatever its rows say
    case 4:
      if (decided.empty()) ADD_FAILURE() << "a finished task has a result";
      return decided;
    default: ADD_FAILURE() << "no task status " << status; return {};
  }
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 7 alone repeats every 256 bytes; the second term shifts each further 4050 bytes by one, so
  // byte 4050 is 28351 & 0xff = 191, not 190.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4050) & 0xff);
  return s;
}

std::string writeTempFile(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace provision_test
