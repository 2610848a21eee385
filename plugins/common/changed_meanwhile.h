#pragma once
// A save that the module refused because another operator changed the record after this form read
// it. The record's list gives its change counter; the form keeps the counter it opened with and its
// save request carries it back last ("ModifySeq"); the module answers kChangedMeanwhile with who made
// the change and when, and the form shows the one text that says so. Nothing the other operator
// saved is undone, and nothing of this save is stored.
//
//   ChangedMeanwhile who;
//   req.exchange([&](RequestBody& b) { return ... && AddChangeSeq(b, t.modifySeq); },
//                [&](ReplyFields& r, int& result) { return ReadSaveResult(r, result, &who); });
//   if (TellChangedMeanwhile(form, result, who)) return;   // the box is shown
//   openedSeq = SeqAfterSave(openedSeq);                   // where the answer carries no counter
#include <string>

#include "plugins/common/hub_request.h"

class QWidget;

namespace qarv::plugin {

inline constexpr int kChangedMeanwhile = -2;

struct ChangedMeanwhile {
  std::string modifier;  // the login that made the change
  int time = 0;          // when, seconds since 1970-01-01 UTC
};

// The counter a form opened its record with, as the save's last field.
inline bool AddChangeSeq(RequestBody& b, int seq) { return b.addInt("ModifySeq", seq); }
// A save's reply: "retcode", and behind kChangedMeanwhile who and when (into `who` when given).
bool ReadSaveResult(ReplyFields& r, int& result, ChangedMeanwhile* who);
// "<login> changed it at <time>, after this form was opened: ...", in the language in force.
std::string ChangedMeanwhileText(const ChangedMeanwhile& who);
// When `result` is kChangedMeanwhile: shows that text over `form` as a warning (caption text 1) and
// returns true once the operator closed it. False, and no box, for any other result.
bool TellChangedMeanwhile(QWidget* form, int result, const ChangedMeanwhile& who);
// The counter a record holds after a save of it sent with `savedWith` was taken: every save moves it
// on by one. For the saves whose answer does not give it back.
inline int SeqAfterSave(int savedWith) { return savedWith + 1; }

}  // namespace qarv::plugin
