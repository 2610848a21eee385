#pragma once
// What the process does when the hub refuses a request because the operator does not hold the right
// for it: the request frame of every plug-in reports it here, and the client, which installs the
// notice, tells the operator so. Kept once per process, in this shared library.
//
//   SetRightRefusalNotice([](const std::string& message) { ... hand over, show a box ... });
//   NoteRightRefused("StartIPPing");   // the request frame, on whichever thread made the request

#include <functional>
#include <string>

namespace qarv::plugin {

// Installs (or, with null, removes) what a refusal does; it is called on the thread of the request.
void SetRightRefusalNotice(std::function<void(const std::string& message)> notice);

// A request named `message` was refused for a right; does nothing while no notice is installed.
void NoteRightRefused(const std::string& message);

}  // namespace qarv::plugin
