#include "platform/htmlhelp/helpwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

std::string HelpPagePath(const std::string& bookName, const std::string& topic) {
  std::string base = bookName;
  const auto dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return HelpFolder() + "/" + base + "/" + topic;
}

bool HelpTopicInsideBook(const std::string& topic) {
  return !topic.empty() && topic.find("..") == std::string::npos && topic.front() != '/' &&
         topic.front() != '\\';
}

namespace {

QPointer<QTextBrowser>& windowSlot() {
  static QPointer<QTextBrowser> window;
  return window;
}

QTextBrowser* helpWindow() {
  QPointer<QTextBrowser>& window = windowSlot();
  if (!window) {
    window = new QTextBrowser;
    window->setObjectName("HelpWindow");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setOpenExternalLinks(true);
    window->resize(680, 540);
    // The caption names the page shown (its title), also after a link was followed.
    QObject::connect(window.data(), &QTextBrowser::sourceChanged, window.data(), [w = window.data()](const QUrl& url) {
      const QString title = w->documentTitle().trimmed();
      w->setWindowTitle(title.isEmpty() ? QFileInfo(url.toLocalFile()).completeBaseName() : title);
    });
  }
  return window;
}

}  // namespace

std::string ShowHelpTopic(const std::string& bookName, const std::string& topic) {
  // Topics come from an index file of the installation; one that climbs out of its book is not shown.
  if (!HelpTopicInsideBook(topic) || bookName.find('/') != std::string::npos ||
      bookName.find("..") != std::string::npos)
    return {};
  const std::string page = HelpPagePath(bookName, topic);
  QTextBrowser* window = helpWindow();
  // A modal form blocks every window that is not its own: the help asked for in one becomes its
  // window, so that it can be read, scrolled and closed while the form stays open (and goes with it).
  QWidget* modal = QApplication::activeModalWidget();
  if (window->parentWidget() != modal) {
    const QSize size = window->size();
    window->setParent(modal, Qt::Window);
    window->resize(size);
  }
  window->setSource(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(page)).absoluteFilePath()));
  window->setProperty("qarvPage", QString::fromStdString(page));
  window->show();
  window->raise();
  return page;
}

std::string ShowFormHelp(const std::string& key, const HelpIndex& index, const std::string& bookName) {
  const auto it = index.find(key);
  if (it == index.end()) return {};
  return ShowHelpTopic(bookName, it->second);
}

std::string ShownHelpPage() {
  QPointer<QTextBrowser>& window = windowSlot();
  if (!window || !window->isVisible()) return {};
  return window->property("qarvPage").toString().toStdString();
}
