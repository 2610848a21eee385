/*
 * Repeats a failed start through a timer: failed() arms it, its timeout runs the start again, and
 * the start is expected to report back through failed() or ended(). A non-negative `sinceMs_`
 * marks a running wait, which ended() and cancel() both clear.
 */
#include "server/common/database_wait.h"

#include <cstdio>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

DatabaseWait::DatabaseWait(std::string tag, std::function<void()> tryAgain) : tag_(std::move(tag)) {
  // Single shot, so the next try is scheduled only after the last one has reported its failure.
  timer_.setSingleShot(true);
  timer_.setInterval(kTryEveryMs);
  QObject::connect(&timer_, &QTimer::timeout, std::move(tryAgain));
}

void DatabaseWait::say(const std::string& line) {
  qarv_log(2, 7, tag_.c_str(), "%s", line.c_str());
  std::fprintf(stderr, "%s: %s\n", tag_.c_str(), line.c_str());
  std::fflush(stderr);
}

bool DatabaseWait::failed(int code, const std::string& why) {
  const std::int64_t now = toolbelt::steadyMs();
  const bool began = sinceMs_ < 0;
  const std::string error = "[" + std::to_string(code) + "] {" + why + "}";
  if (began) {
    sinceMs_ = saidMs_ = now;
    say("the database cannot be opened " + error +
        ": waiting for it, tried again every second; the service starts once it answers.");
  } else if (now - saidMs_ >= kSayEveryMs) {
    saidMs_ = now;
    // Whole minutes, rounded down: 125000 ms of waiting is reported as 2.
    say("still waiting for the database after " + std::to_string((now - sinceMs_) / 60000) + " minute(s): " + error +
        ".");
  }
  timer_.start();
  return began;
}

void DatabaseWait::ended() {
  timer_.stop();
  if (sinceMs_ < 0) return;
  say("the database answers after " + std::to_string((toolbelt::steadyMs() - sinceMs_) / 1000) +
      " s of waiting: the service starts.");
  // Reset only after the message, which still needs the starting time.
  sinceMs_ = -1;
}

void DatabaseWait::cancel() {
  timer_.stop();
  sinceMs_ = -1;
}
