#pragma once
// The English texts compiled into the program itself: the fallback of the checked text
// formatter when a translation does not fit its arguments.
#include <cstdint>

#include "platform/langtable/texttable.h"

namespace qarv::lang {

// nullptr when English has no text of that id.
const char* builtinEnglishText(TextDomain domain, std::uint32_t id);

}  // namespace qarv::lang
