#include "platform/htmlhelp/helpindex.h"

#include <fstream>

std::string HelpFolder() { return "../help"; }

std::pair<std::string, std::string> SplitHelpIndexLine(const std::string& line) {
  const auto eq = line.find('=');
  const auto tab = line.find('\t');
  const auto blank = line.find(' ');
  const std::size_t topicStart = eq == std::string::npos ? 0 : eq + 1;
  std::string topic;
  if (tab == std::string::npos || (eq != std::string::npos && tab < eq))
    topic = line.substr(topicStart);
  else
    topic = line.substr(topicStart, tab - topicStart);
  std::string key = blank == std::string::npos ? line : line.substr(blank + 1);
  return {std::move(key), std::move(topic)};
}

void LoadHelpIndex(HelpIndex& index, const std::string& fileName) {
  std::ifstream in(HelpFolder() + "/" + fileName);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // An index file may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    index.insert(SplitHelpIndexLine(line));
  }
}
