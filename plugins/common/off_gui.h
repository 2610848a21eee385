#pragma once
// A blocking call (a hub request that may wait seconds) run on a worker thread while the window
// keeps painting: `busy` takes no input until the call returns, then the caller goes on with the
// result on the GUI thread, in the order the Part's steps give.
//
// Easy to get wrong: the call must not touch widgets; it works on values it was given.
#include <QWidget>
#include <functional>

namespace qarv::plugin {

// Runs `call` off the GUI thread and waits for it with a local event loop (no wait at all without
// a running application). GUI thread only.
void RunOffGui(QWidget* busy, const std::function<void()>& call);

template <class F>
auto RunOffGuiFor(QWidget* busy, F&& call) -> decltype(call()) {
  decltype(call()) result{};
  RunOffGui(busy, [&] { result = call(); });
  return result;
}

}  // namespace qarv::plugin
