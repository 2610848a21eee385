#pragma once
// The system parameters that other programs read from systemParam.ini: [BASE] HeartTime (hub's
// session purge), [FILE] (file depot, console, CWMP endpoint), [POLL], [NOTIFY], [DEVICE] and
// [CPE] (CWMP endpoint, for newly registered devices). The file changes together with the stored
// record or not at all: the new file is written beside the old one and put in its place only once
// the record is committed. The file is what those programs use, so for its keys it is also what the
// record shows: set-up, scripts/run.sh, the console and the depot's window write them there.

#include <mutex>
#include <string>

#include "server/modules/admin/system_param_store.h"

namespace admin {

// Sets the mirrored fields of `param` from the keys the file holds; fields whose key is missing (or
// the whole record, without a file) keep what they hold.
void readSystemParamIni(SystemParam& param);

enum class IniWrite { Failed, Unchanged, FileSectionChanged };

// One replacement of <conf folder>/systemParam.ini. Replacements take turns from construction to
// destruction, so hold the object across the database transaction that goes with it.
class SystemParamIniUpdate {
 public:
  SystemParamIniUpdate();
  ~SystemParamIniUpdate();  // drops a new file that was not put in place
  SystemParamIniUpdate(const SystemParamIniUpdate&) = delete;
  SystemParamIniUpdate& operator=(const SystemParamIniUpdate&) = delete;

  // Writes the file's keys, with the mirrored keys set from `param`, into a new file beside it;
  // the file itself stays as it is. Tells whether a key of [FILE] gets another value.
  IniWrite stage(const SystemParam& param);
  // Puts the new file in place of the old one (one rename); false when that fails.
  bool install();

 private:
  std::unique_lock<std::mutex> turn_;
  std::string path_;
  std::string staged_;
};

}  // namespace admin
