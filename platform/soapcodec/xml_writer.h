// Compact XML output for the builders: escaped texts, elements, SOAP arrays, and the copy into the
// caller's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/soapcodec/cwmp_types.h"

namespace soapcodec {

class XmlWriter {
public:
    void raw(std::string_view s) { out_.append(s); }
    // Writes t escaped; a text that XML cannot carry (control characters, or no characters for a length)
    // makes the whole output fail.
    void text(const cwmp_text &t, std::string_view what);
    void open(std::string_view name);
    void close(std::string_view name);
    void leaf(std::string_view name, const cwmp_text &t);
    void leaf(std::string_view name, std::string_view plain);  // plain: needs no escaping
    void leaf_int(std::string_view name, long long v);
    void leaf_bool(std::string_view name, int v) { leaf(name, v ? "1" : "0"); }
    // A time, or the unknown time when t is empty.
    void leaf_time(std::string_view name, const cwmp_text &t);
    // <name SOAP-ENC:arrayType="type[count]">
    void open_array(std::string_view name, std::string_view type, std::size_t count);

    // Copies the output behind position with a terminating zero, when it fits and nothing failed.
    char *emit(char *position, std::size_t *free_count);

private:
    std::string out_;
    std::string error_;
};

}  // namespace soapcodec
