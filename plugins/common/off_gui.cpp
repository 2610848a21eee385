#include "plugins/common/off_gui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <thread>

namespace qarv::plugin {

void RunOffGui(QWidget* busy, const std::function<void()>& call) {
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    call();
    return;
  }
  QPointer<QWidget> guard(busy);
  const bool wasEnabled = busy && busy->isEnabled();
  if (busy) busy->setEnabled(false);
  QEventLoop loop;
  std::thread worker([&] {
    call();
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (guard && wasEnabled) guard->setEnabled(true);
}

}  // namespace qarv::plugin
