#pragma once
// The module's uploads use the one staged-file writer of toolbelt.
#include "platform/toolbelt/staged_file.h"

namespace provision {
using StagedFile = toolbelt::StagedFile;
}  // namespace provision
