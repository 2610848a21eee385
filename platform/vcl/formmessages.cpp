#include "platform/vcl/formmessages.h"

#include <QMetaObject>
#include <functional>

#include "platform/win32/winmsg.h"

namespace vcl {

using qarv::win32::MessageWindow;

FormMessageBridge::FormMessageBridge(MessageDispatcher& form, QObject* parent)
    : QObject(parent), form_(form) {}

FormMessageBridge::~FormMessageBridge() { unregisterWindow(); }

void FormMessageBridge::deliver(TMessage message, const std::function<void(std::intptr_t)>& reply) {
  // The queued call dies with this object; the reply is then dropped and the sender fails.
  QMetaObject::invokeMethod(
      this,
      [this, message, reply]() mutable {
        form_.Dispatch(message);
        if (reply) reply(message.Result);
      },
      Qt::QueuedConnection);
}

bool FormMessageBridge::registerWindow(const std::string& className, const std::string& caption) {
  unregisterWindow();
  auto handler = [this](const MessageWindow::Message& m, MessageWindow::Reply reply) {
    TMessage message;
    message.Msg = m.message;
    message.WParam = m.wParam;
    message.LParam = m.lParam;
    deliver(message, [reply](std::intptr_t result) { reply(result); });
  };
  auto window = std::make_unique<MessageWindow>(className, caption, handler);
  if (!window->registered()) return false;
  window_ = std::move(window);
  return true;
}

bool FormMessageBridge::setCaption(const std::string& caption) {
  if (!window_) return false;
  if (window_->caption() == caption) return true;
  return window_->setCaption(caption);
}

bool FormMessageBridge::registered() const { return window_ && window_->registered(); }

std::string FormMessageBridge::caption() const { return window_ ? window_->caption() : std::string(); }

void FormMessageBridge::unregisterWindow() { window_.reset(); }

void FormMessageBridge::post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  TMessage m;
  m.Msg = message;
  m.WParam = wParam;
  m.LParam = lParam;
  deliver(m, {});
}

}  // namespace vcl
