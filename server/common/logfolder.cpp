/*
 * Accepts a configured log folder only as a single path component: "logs" is kept, while "a/b",
 * ".." and an empty name give the fallback.
 */
#include "server/common/logfolder.h"

bool isPlainFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

std::string logFolderName(const std::string& configured, const char* fallback) {
  return isPlainFolderName(configured) ? configured : fallback;
}
