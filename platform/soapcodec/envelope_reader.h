// One parsed SOAP envelope and the namespace-aware look-ups over it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <tinyxml2.h>

namespace soapcodec {

using tinyxml2::XMLElement;

inline constexpr const char *kSoapEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char *kSoapEncNs = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char *kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char *kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// The cwmp namespace of a version (CWMP_VERSION_*), or nullptr for an unknown version.
const char *cwmp_namespace(int version);

enum class Ns { None, Soap, Cwmp, Other };

struct Envelope {
    std::shared_ptr<const tinyxml2::XMLDocument> doc;  // shared with the thread's last parse
    const XMLElement *header = nullptr;   // may be absent
    const XMLElement *body = nullptr;
    const XMLElement *message = nullptr;  // the Body's first element
    Ns message_ns = Ns::None;             // Soap for a Fault, Cwmp for a CWMP message
    int version = 0;  // CWMP_VERSION_* of the message, of a Fault's detail, else of the header's cwmp entries
    const char *close_tag = nullptr;      // the envelope's closing tag in the caller's buffer
    std::size_t bytes = 0;                // text from the envelope's start to its closing tag
};

inline constexpr const char *kNoBodyError = "SOAP envelope without Body";

// Scans and parses the envelope at text; fails with the error text set (kNoBodyError: it has no Body).
bool open_envelope(const char *text, const std::size_t *remaining, Envelope &env);

std::string_view local_name(const XMLElement *e);

// The namespace class of an element (version is set for Cwmp).
Ns namespace_of(const XMLElement *e, int *version = nullptr);

// The first child element with this local name in one of the two namespace classes.
const XMLElement *child(const XMLElement *parent, std::string_view local, Ns ns1, Ns ns2);

// The child element of a CWMP message or structure: unqualified (unprefixed) or in the cwmp namespace.
const XMLElement *arg(const XMLElement *parent, std::string_view local);

// Whether a header entry carries SOAP-ENV:mustUnderstand="1" (SOAP 1.1 4.2.3: the attribute of the
// envelope's namespace, "1" or "0"; an unqualified attribute does not count). "true", the boolean the
// attribute's schema type spells "1" too, counts as "1"; any other value does not.
bool must_understand(const XMLElement *e);

// Whether a header entry is addressed to this receiver (SOAP 1.1 4.2.2): it has no SOAP-ENV:actor, or
// names the next hop, "http://schemas.xmlsoap.org/soap/actor/next".
bool for_this_receiver(const XMLElement *e);

// The local part of an xsi:type attribute value ("string" for xsi:type="xsd:string"), empty when absent.
std::string_view xsi_type(const XMLElement *e);

}  // namespace soapcodec
