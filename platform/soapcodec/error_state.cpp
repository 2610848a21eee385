#include "platform/soapcodec/error_state.h"

#include <string>

#include "platform/soapcodec/cwmp_codec.h"

namespace soapcodec {
namespace {
thread_local std::string t_error;
}

void clear_error() { t_error.clear(); }

bool fail(std::string_view why) {
    try {
        t_error.assign(why);
    } catch (...) {
        t_error.clear();
    }
    return false;
}

const char *last_error() { return t_error.c_str(); }

}  // namespace soapcodec

extern "C" const char *cwmp_get_last_error(void) { return soapcodec::last_error(); }
