#include "plugins/host/handover.h"

#include <QMetaObject>
#include <future>
#include <memory>

GuiHandOver::GuiHandOver(QObject* receiver) : receiver_(receiver), open_(std::make_shared<bool>(true)) {}

bool GuiHandOver::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_ || !receiver_) return false;
  std::shared_ptr<bool> open = open_;
  QMetaObject::invokeMethod(
      receiver_,
      [open, work = std::move(work)] {
        if (*open) work();
      },
      Qt::QueuedConnection);
  return true;
}

bool GuiHandOver::postAndWait(std::function<void()> work) {
  // The flag outlives a dropped call: its functor is destroyed without running, and so is the
  // promise, which the waiting side sees as a broken one.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  if (!post([done, work = std::move(work)] {
        work();
        done->set_value();
      }))
    return false;
  done.reset();
  try {
    result.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void GuiHandOver::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  *open_ = false;
}

bool GuiHandOver::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
