// The version of a session, from the CPE's Inform and its SupportedCWMPVersions header.
#include <string_view>

#include "platform/soapcodec/cwmp_codec.h"

namespace {

// "1.N" with N a known minor version; -1 for anything else.
int known_version(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.size() != 3 || v[0] != '1' || v[1] != '.' || v[2] < '0' || v[2] > '0' + CWMP_VERSION_1_4) return -1;
    return v[2] - '0';
}

}  // namespace

extern "C" int cwmp_negotiated_version(const soap_header_struct *header, int inform_version) {
    // The namespace stays the CPE's own: a 1.4 CPE writes cwmp-1-2 and finds its answers only there.
    const int ns = inform_version >= CWMP_VERSION_1_0 && inform_version <= CWMP_VERSION_1_4 ? inform_version
                                                                                          : CWMP_VERSION_1_0;
    int chosen = -1;
    if (header && header->SupportedCWMPVersions.str) {
        std::string_view list(header->SupportedCWMPVersions.str, header->SupportedCWMPVersions.len);
        while (!list.empty()) {
            auto comma = list.find(',');
            int v = known_version(list.substr(0, comma));
            if (v > chosen) chosen = v;
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    return CWMP_SESSION_VERSION(ns, chosen);
}
