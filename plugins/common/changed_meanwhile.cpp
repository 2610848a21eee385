#include "plugins/common/changed_meanwhile.h"

#include "platform/vcl/messagebox.h"
#include "plugins/common/form_text.h"
#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"

namespace qarv::plugin {

namespace {
constexpr unsigned kTextChangedMeanwhile = 63110;
constexpr int kModifierCapacity = 101;
}  // namespace

bool ReadSaveResult(ReplyFields& r, int& result, ChangedMeanwhile* who) {
  if (!r.readInt("retcode", result)) return false;
  if (result != kChangedMeanwhile) return true;
  ChangedMeanwhile read;
  if (!r.readString("Modifier", read.modifier, kModifierCapacity) || !r.readInt("ModifyTime", read.time)) return false;
  if (who) *who = read;
  return true;
}

std::string ChangedMeanwhileText(const ChangedMeanwhile& who) {
  return LoadLangFormat(kTextChangedMeanwhile, "%s%s", who.modifier.c_str(), LoginTimeText(who.time).c_str());
}

bool TellChangedMeanwhile(QWidget* form, int result, const ChangedMeanwhile& who) {
  if (result != kChangedMeanwhile) return false;
  vcl::MessageBox(form, QText(ChangedMeanwhileText(who)), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  return true;
}

}  // namespace qarv::plugin
