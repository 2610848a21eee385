#pragma once
// Window messages between programs. A window that takes messages from other programs registers
// its (class name, caption) pair as a Unix socket in the installation's run folder; FindWindowA
// finds it by the same pair and SendMessageA delivers (message, wParam, lParam) and waits until
// the receiving program has handled it. A missing or dead receiver is a failure at once, never
// a hang.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qarv::win32 {

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window found by FindWindowA; null when none was found.
struct WindowAddress {
  std::string socketPath;
  std::string className;
  std::string caption;
};
using HWND = std::shared_ptr<const WindowAddress>;

constexpr unsigned INFINITE = 0xFFFFFFFFu;

// The live window registered with exactly this class name and caption (compared byte for byte,
// UTF-8 captions included), or null. A registration left behind by a dead program is removed.
HWND FindWindowA(const char* className, const char* windowName);

// Delivers the message and returns the receiver's result once it has been handled; 0 when the
// window is gone or stops answering (GetLastError() then tells why). Not for a window of the
// same program whose replies come from the sending thread itself: that thread would wait on
// itself (within a program, messages go through the GUI's own events).
LRESULT SendMessageA(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam);

// As SendMessageA, giving up after `timeoutMs` (INFINITE: wait while the receiver lives).
// True with *result set when the message was handled.
bool SendMessageTimeoutA(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam,
                         unsigned timeoutMs, LRESULT* result);

// The receiving side: registers (class name, caption) and hands every message that arrives to
// the handler on a thread of its own, never on the thread that created the window. A GUI hands
// the message on to its GUI thread and completes the Reply there; the sender waits until
// Reply is called (or every copy of it is dropped, which the sender sees as a failure).
class MessageWindow {
 public:
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  // Completes one message: the first call sets the result; later calls are ignored. Copies
  // share the completion; it may be called from any thread, also after the window is gone.
  class Reply {
   public:
    void operator()(LRESULT result) const;
    struct State;
    struct Guard;
    explicit Reply(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}

   private:
    std::shared_ptr<Guard> guard_;
  };

  using Handler = std::function<void(const Message&, Reply)>;

  // A handler that computes the result where it is called; such calls are made one at a time.
  static Handler direct(std::function<LRESULT(const Message&)> handler);

  // Registers the window. registered() tells whether that succeeded; a live window with the
  // same pair (EADDRINUSE), or a run folder that cannot be used, make it fail.
  MessageWindow(std::string className, std::string caption, Handler handler);
  // Unregisters; waits for handler calls in progress to return.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  bool registered() const;
  int error() const;
  std::string className() const;
  std::string caption() const;

  // Registers under a new caption (the window's title changed); the old one is given up only
  // when the new one could be taken. False (and unchanged) otherwise.
  bool setCaption(const std::string& caption);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qarv::win32
