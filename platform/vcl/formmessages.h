#pragma once
// Window messages to a form. A form that takes messages implements MessageDispatcher::Dispatch;
// a FormMessageBridge registers it under (class name, caption) for other programs
// (platform/win32 MessageWindow) and carries every message that arrives onto the thread the
// bridge lives in (the GUI thread) with a queued call, in the order they arrived. The sender's
// SendMessageA returns after Dispatch has run there, with the message's Result; a modal box that
// Dispatch opens keeps the sender waiting until it is closed.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qarv::win32 {
class MessageWindow;
}

namespace vcl {

struct TMessage {
  unsigned Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

class MessageDispatcher {
 public:
  virtual ~MessageDispatcher() = default;
  // Handles one message on the GUI thread; sets Result for the sender.
  virtual void Dispatch(TMessage& message) = 0;
};

class FormMessageBridge : public QObject {
 public:
  // The bridge belongs to the thread that creates it; `form` must outlive it.
  explicit FormMessageBridge(MessageDispatcher& form, QObject* parent = nullptr);
  // Unregisters first (waiting for deliveries in progress), then drops queued ones: their
  // senders see a failure instead of waiting for ever.
  ~FormMessageBridge() override;

  // Registers (or re-registers) the form for other programs; false when the pair cannot be
  // taken (another live window holds it, or the run folder cannot be used).
  bool registerWindow(const std::string& className, const std::string& caption);
  // Moves the registration to a new caption (the form's title changed); false and unchanged
  // when the new pair cannot be taken or nothing is registered.
  bool setCaption(const std::string& caption);
  bool registered() const;
  std::string caption() const;
  void unregisterWindow();

  // A message from inside the program: queued behind those already waiting, handled by
  // Dispatch on the GUI thread. Callable from any thread.
  void post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  void deliver(TMessage message, const std::function<void(std::intptr_t)>& reply);

  MessageDispatcher& form_;
  std::unique_ptr<qarv::win32::MessageWindow> window_;
};

}  // namespace vcl
