// Helpers shared by the codec's tests: owning handles, whole-envelope building, text comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/soapcodec/soapcodec.h"

namespace soapcodec_test {

template <class T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
template <class T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

inline std::string str(const cwmp_text &t) { return t.len ? std::string(t.str, t.len) : std::string(); }

// A whole envelope: begin (in version), header with the ID, the message, end. Empty on failure.
inline std::string envelope(const char *name, const void *structure, int version = CWMP_VERSION_1_0,
                            const char *id = "id-1") {
    std::string buf(1 << 20, '\0');
    size_t free_count = buf.size();
    char *p = cwmp_build_soap_env_begin_version(buf.data(), &free_count, version);
    p = cwmp_build_soap_header(p, &free_count, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, id, 0, 0);
    p = cwmp_build_rpc_methods(name, p, &free_count, structure);
    p = cwmp_build_soap_env_end(p, &free_count);
    if (!p) return {};
    buf.resize(buf.size() - free_count);
    return buf;
}

// Parses text as message name into structure; reports the codec's error text on failure.
inline ::testing::AssertionResult parses(const char *name, const std::string &text, void *structure) {
    size_t remaining = text.size();
    if (cwmp_parse_rpc_methods(name, text.c_str(), &remaining, structure)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "parse of " << name << " failed: " << cwmp_get_last_error();
}

}  // namespace soapcodec_test
