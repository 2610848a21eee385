#include "platform/htmlhelp/helpwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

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

QRect FitWindowFrame(const QRect& frame, const QRect& available) {
  const int width = std::min(frame.width(), available.width());
  const int height = std::min(frame.height(), available.height());
  const int x = std::clamp(frame.x(), available.left(), available.left() + available.width() - width);
  const int y = std::clamp(frame.y(), available.top(), available.top() + available.height() - height);
  return QRect(x, y, width, height);
}

namespace {

constexpr int kWidth = 680, kHeight = 540;

// Escape closes the help window, as it closes a dialog.
class EscapeCloses : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
      static_cast<QWidget*>(watched)->close();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// Puts the window on the screen of `anchor` (the window that asked for help, or the primary
// screen): a new window centred over the anchor, a shown one where it is; either way wholly
// within the screen's available room, its frame included.
void placeOnScreen(QWidget* window, QWidget* anchor) {
  QScreen* screen = anchor ? anchor->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // A shown window's frame is known; before the window manager framed it, room is kept for a title
  // bar and borders.
  QMargins frame(8, 32, 8, 8);
  if (window->isVisible()) {
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  QRect wanted;
  if (window->isVisible()) {
    wanted = window->frameGeometry();
  } else {
    const QSize size(window->width() + frame.left() + frame.right(), window->height() + frame.top() + frame.bottom());
    const QPoint centre = anchor && anchor->isVisible() ? anchor->frameGeometry().center() : available.center();
    wanted = QRect(QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2), size);
  }
  const QRect placed = FitWindowFrame(wanted, available);
  window->resize(placed.width() - frame.left() - frame.right(), placed.height() - frame.top() - frame.bottom());
  window->move(placed.topLeft());  // a window's position is its frame's
}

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
    window->resize(kWidth, kHeight);
    window->installEventFilter(new EscapeCloses(window.data()));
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
  placeOnScreen(window, modal ? modal : QApplication::activeWindow());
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
