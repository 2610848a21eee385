#pragma once
// A server program whose database does not answer at its start waits for it instead of sitting idle:
// it says why at once (its log and stderr), again once a minute while it waits, tries every second,
// and starts as soon as the database answers. Runs on the window's thread, so Stop and a termination
// end the wait as they end a running service.
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

class DatabaseWait {
 public:
  // `tag`: the program's log tag; `tryAgain`: the start, run again by the wait.
  DatabaseWait(std::string tag, std::function<void()> tryAgain);

  // The start failed for the database (`code` and `why` its error): tried again in a second. True when
  // this failure begins the wait (the console is then told that the program waits).
  bool failed(int code, const std::string& why);
  // The start went through: a wait, if there was one, is over.
  void ended();
  // Stop: no further try.
  void cancel();
  bool waiting() const { return sinceMs_ >= 0; }

  static constexpr int kTryEveryMs = 1000;
  static constexpr int kSayEveryMs = 60000;

 private:
  void say(const std::string& line);

  std::string tag_;
  QTimer timer_;
  std::int64_t sinceMs_ = -1;  // when the wait began; -1 none
  std::int64_t saidMs_ = 0;
};
