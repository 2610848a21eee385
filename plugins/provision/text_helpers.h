#pragma once
// Text splitting and time conversion shared by the template and software dialogs.
#include <QDateTime>
#include <list>
#include <string>

#include "plugins/common/text_split.h"  // splitString, shared with the admin plug-in

namespace qarv::provision {

// Removes every occurrence of `pattern` from `text`, searching again from the start after each
// removal (so "aabb" less "ab" is empty), and returns a copy. An empty pattern changes nothing.
std::string eraseAll(std::string& text, const std::string& pattern);

// Seconds since 1970-01-01 00:00 UTC as the local date and time of that moment, milliseconds 0.
QDateTime TimeToDateTime(int seconds);

}  // namespace qarv::provision
