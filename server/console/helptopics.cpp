#include "server/console/helptopics.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <fstream>

std::string HelpFolder() { return "../help"; }

void LoadHelpTopics(const std::string& fileName, HelpTopicMap& topics) {
  std::ifstream in(HelpFolder() + "/" + fileName);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    std::size_t valueStart = eq == std::string::npos ? 0 : eq + 1;
    auto tab = line.find('\t', valueStart);
    std::string value = line.substr(valueStart, tab == std::string::npos ? std::string::npos : tab - valueStart);
    auto blank = line.find(' ');
    std::string key = blank == std::string::npos ? line : line.substr(blank + 1);
    topics.emplace(key, value);
  }
}

std::string HelpPagePath(const std::string& chmName, const std::string& topic) {
  std::string base = chmName;
  auto dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return HelpFolder() + "/" + base + "/" + topic;
}

namespace {

// One help window for the program, reused for every topic.
QTextBrowser* helpWindow() {
  static QPointer<QTextBrowser> window;
  if (!window) {
    window = new QTextBrowser;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setOpenExternalLinks(true);
    window->resize(640, 520);
  }
  return window;
}

}  // namespace

std::string ShowFormHelp(const std::string& key, const HelpTopicMap& topics, const std::string& chmName) {
  auto it = topics.find(key);
  if (it == topics.end()) return {};
  // Topics come from a file of the installation; a topic that climbs out of the help folder is
  // not shown.
  if (it->second.empty() || it->second.find("..") != std::string::npos || it->second.front() == '/') return {};
  std::string page = HelpPagePath(chmName, it->second);
  QFileInfo info(QString::fromStdString(page));
  QTextBrowser* window = helpWindow();
  window->setWindowTitle(QApplication::applicationDisplayName());
  window->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
  window->show();
  window->raise();
  return page;
}
