#pragma once
// The system parameters that other programs read from systemParam.ini: [BASE] HeartTime (hub's
// session purge), [FILE] (file depot, console, CWMP endpoint), [POLL], [NOTIFY], [DEVICE] and
// [CPE] (CWMP endpoint, for newly registered devices).

#include "server/modules/admin/system_param_store.h"

namespace admin {

enum class IniWrite { Failed, Unchanged, FileSectionChanged };

// Writes the mirrored keys into <conf folder>/systemParam.ini (created when missing) and tells
// whether a key of [FILE] got another value.
IniWrite writeSystemParamIni(const SystemParam& param);

}  // namespace admin
