#pragma once
// The log folder of a server program lies in the installation root, named by server.ini [LOG]
// LogDirName. Only a plain folder name is taken, so that the setting cannot send the logs elsewhere.
#include <string>

// Not empty, not "." or "..", and without a path separator.
bool isPlainFolderName(const std::string& name);
// `configured` when it is a plain folder name, else `fallback`.
std::string logFolderName(const std::string& configured, const char* fallback);
