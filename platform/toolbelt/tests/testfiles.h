#pragma once
// File helpers of the toolbelt tests.
#include <string>
#include <vector>

namespace toolbelt_test {

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
// Names in a folder, without "." and "..".
std::vector<std::string> listFolder(const std::string& folder);
void removeTree(const std::string& path);

// A fresh folder, removed with its content at the end of the test.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "toolbelt");
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace toolbelt_test
