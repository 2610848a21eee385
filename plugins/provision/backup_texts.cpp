#include "plugins/provision/backup_texts.h"

namespace qarv::provision {

std::string BackupQueryCondition(const std::string& name, int type) {
  const std::string typePart = "TYPE=" + std::to_string(type);
  if (name.empty()) return typePart;
  std::string literal;
  for (char c : name) {
    literal += c;
    if (c == '\'' || c == '\\') literal += c;
  }
  return "NAME='" + literal + "' AND " + typePart;
}

std::string SplitPathPieces(const std::string& path) {
  std::string stored = path;
  for (char& c : stored)
    if (c == '/') c = '|';
  return stored;
}

std::string ShowPathPieces(const std::string& stored) {
  std::string path = stored;
  for (char& c : path)
    if (c == '|') c = '/';
  return path;
}

void DelayInUnits(int minutes, int& count, int& unit) {
  if (minutes % 1440 == 0) {
    count = minutes / 1440;
    unit = 1;
  } else {
    count = minutes;
    unit = 0;
  }
}

}  // namespace qarv::provision
