#include "plugins/common/list_read.h"

#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_text.h"
#include "plugins/host/langtext.h"

namespace qarv::plugin {

namespace {

constexpr unsigned kTextUnreachable = 63560;  // no connection to the server
constexpr unsigned kTextBroken = 63561;       // the server's answer did not come whole
constexpr unsigned kTextRefused = 63562;      // the server answered that it could not give the list

}  // namespace

std::string ListUnreadText(Outcome outcome) {
  switch (outcome) {
    case Outcome::RefusedForRight:  // said by the refusal notice, as the database's failure is
    case Outcome::DatabaseFailed:
      return {};
    case Outcome::NoConnection:
      return LoadLangString(kTextUnreachable);
    case Outcome::Done:
      return LoadLangString(kTextRefused);
    default:
      return LoadLangString(kTextBroken);
  }
}

bool ReadListForForm(QWidget* owner, const std::function<bool()>& read) {
  Outcome outcome = Outcome::Done;
  const bool whole = CallOffGuiThread([&] {
    const bool ok = read();
    outcome = LastOutcomeOnThisThread();
    return ok;
  });
  if (whole) return true;
  ShowListUnread(owner, outcome);
  return false;
}

void ShowListUnread(QWidget* owner, Outcome outcome) {
  const std::string text = ListUnreadText(outcome);
  if (!text.empty()) vcl::MessageBox(owner, QText(text), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
}

}  // namespace qarv::plugin
