#include "plugins/provision/tests/provision_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace provision_test {

ProvisionHub::ProvisionHub() : hub_("provision_gui", "Admin-pass-29") {
  relay_ = std::make_unique<RecordingRelay>(hub_.port());
  std::filesystem::create_directories(tree().path("configtemplate"));
  std::filesystem::create_directories(tree().path("softwarelibrary"));
}

std::string ProvisionHub::file(const std::string& relative) { return readFile(tree().path(relative)); }

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4050) & 0xff);
  return s;
}

std::string writeTempFile(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string path = dir + "/" + name;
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
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace provision_test
