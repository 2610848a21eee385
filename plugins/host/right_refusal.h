#pragma once
// What the process does when the hub refuses a request because the operator does not hold the right
// for it, or fails it because its database failed: the request frame of every plug-in reports it here,
// and the client, which installs the notice, tells the operator so. Kept once per process, in this
// shared library.
//
//   SetRightRefusalNotice([](const RightRefusal& r) { ... hand over, show a box ... });
//   NoteRightRefused("AddRpcOperator", "DEV_REBOOT");   // the request frame, on the request's thread

#include <functional>
#include <string>

namespace qarv::plugin {

struct RightRefusal {
  std::string message;  // the refused request's name
  std::string rights;   // the right ids the hub named, separated by blanks; empty when it named none
  bool databaseFailed = false;  // not a refusal for a right: the hub's database failed
};

// Installs (or, with null, removes) what a refusal does; it is called on the thread of the request.
void SetRightRefusalNotice(std::function<void(const RightRefusal& refusal)> notice);

// A request named `message` was refused for a right; the notice, when one is installed, is told.
void NoteRightRefused(const std::string& message, const std::string& rights = {});

// A request named `message` failed because the hub's database failed; the notice is told.
void NoteDatabaseFailed(const std::string& message);

// While one lives, the refusals of its thread's requests reach no notice: that thread's caller tells
// the operator itself (the keep-alive, which nobody asked for; the login form, with its own box).
class QuietRefusals {
 public:
  QuietRefusals();
  ~QuietRefusals();
  QuietRefusals(const QuietRefusals&) = delete;
  QuietRefusals& operator=(const QuietRefusals&) = delete;

 private:
  bool before_;
};

}  // namespace qarv::plugin
