#pragma once
// A list a form shows, read again from the hub. The read fills fresh records off the GUI thread, and
// only a read that came whole may take the place of what the form shows: one that did not leaves the
// form as it was and says why in one box (a refusal for a right is said by the refusal notice).
// Easy to get wrong: emptying the form's records before the read, which a stopped server then leaves
// empty ("Total: 0") without a word.
//
//   std::vector<TaskData> fresh;
//   if (ReadListForForm(this, [&] { return queryTaskListRequest(host, port, fresh) == 1; }))
//     show(std::move(fresh));
#include <QWidget>
#include <functional>
#include <string>

#include "plugins/common/hub_request.h"

namespace qarv::plugin {

// Runs `read` off the GUI thread; its result. When it failed, a box owned by `owner` says why the list
// could not be read and that it still shows what it showed before.
bool ReadListForForm(QWidget* owner, const std::function<bool()>& read);

// What that box says after a read that ended with `outcome`; empty for a refusal for a right and a
// failure of the server's database, which the refusal notice says.
std::string ListUnreadText(Outcome outcome);
// That box, for a read of a list the caller made itself; none where ListUnreadText is empty.
void ShowListUnread(QWidget* owner, Outcome outcome);

}  // namespace qarv::plugin
