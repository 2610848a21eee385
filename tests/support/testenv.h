#pragma once
#include <string>

namespace qarv::test {

// The staged installation tree of this build (build/root).
std::string root();
// The source tree.
std::string sourceDir();
// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();
// A fresh, empty folder under the build's temporary area, removed by the caller if wanted.
std::string makeTempDir(const std::string& prefix);

}  // namespace qarv::test
