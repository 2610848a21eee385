#include "platform/toolbelt/build_info.h"

#include "build_date.h"  // made by every build (build_date.cmake)

namespace toolbelt {

const char* buildVersion() { return QARV_VERSION; }
const char* buildDate() { return QARV_BUILD_DATE; }
const char* buildCompiler() { return QARV_COMPILER_ID " " __VERSION__ ", " QARV_BUILD_TYPE; }

}  // namespace toolbelt
