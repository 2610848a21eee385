#include "platform/soapcodec/envelope_reader.h"

#include <cstring>
#include <iterator>
#include <string>

#include "platform/soapcodec/cwmp_types.h"
#include "platform/soapcodec/envelope_scan.h"
#include "platform/soapcodec/error_state.h"

namespace soapcodec {
namespace {

constexpr const char *kCwmpNs[] = {"urn:dslforum-org:cwmp-1-0", "urn:dslforum-org:cwmp-1-1",
                                   "urn:dslforum-org:cwmp-1-2", "urn:dslforum-org:cwmp-1-3",
                                   "urn:dslforum-org:cwmp-1-4"};
constexpr int kVersions = static_cast<int>(std::size(kCwmpNs));

std::string_view prefix_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace URI bound to prefix (empty prefix: the default namespace) where e stands.
const char *resolve(const XMLElement *e, std::string_view prefix) {
    std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (const tinyxml2::XMLNode *n = e; n; n = n->Parent()) {
        const XMLElement *el = n->ToElement();
        if (!el) break;
        if (const char *uri = el->Attribute(attr.c_str())) return uri;
    }
    return nullptr;
}

Ns classify(const char *uri, int *version) {
    if (!uri || !*uri) return Ns::None;
    if (std::strcmp(uri, kSoapEnvNs) == 0) return Ns::Soap;
    for (int v = 0; v < kVersions; ++v) {
        if (std::strcmp(uri, kCwmpNs[v]) == 0) {
            if (version) *version = v;
            return Ns::Cwmp;
        }
    }
    return Ns::Other;
}

// The last envelope a thread parsed, kept while small, with the text it was cut from: the same text
// cuts out the same envelope, so it is not scanned again.
struct LastParse {
    std::string text;
    std::shared_ptr<tinyxml2::XMLDocument> doc;
    std::string input;
    std::size_t close_offset = 0;
};
constexpr std::size_t kKeptParseBytes = 64 * 1024;

}  // namespace

const char *cwmp_namespace(int version) {
    return version >= 0 && version < kVersions ? kCwmpNs[version] : nullptr;
}

std::string_view local_name(const XMLElement *e) {
    std::string_view q(e->Name());
    auto colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

Ns namespace_of(const XMLElement *e, int *version) {
    std::string_view prefix = prefix_of(e->Name());
    const char *uri = resolve(e, prefix);
    if (!uri && !prefix.empty()) return Ns::Other;  // undeclared prefix
    return classify(uri, version);
}

const XMLElement *child(const XMLElement *parent, std::string_view local, Ns ns1, Ns ns2) {
    if (!parent) return nullptr;
    for (const XMLElement *c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (local_name(c) != local) continue;
        Ns ns = namespace_of(c);
        if (ns == ns1 || ns == ns2) return c;
    }
    return nullptr;
}

const XMLElement *arg(const XMLElement *parent, std::string_view local) {
    if (!parent) return nullptr;
    for (const XMLElement *c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (local_name(c) != local) continue;
        // Unprefixed counts as unqualified also under a default namespace (an Envelope written
        // without prefixes puts its CPE's unqualified arguments there).
        if (prefix_of(c->Name()).empty() || namespace_of(c) == Ns::Cwmp) return c;
    }
    return nullptr;
}

namespace {

// The value of the attribute of the SOAP envelope namespace with this local name; null when absent.
const char *soap_attribute(const XMLElement *e, std::string_view local) {
    for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
        std::string_view name(a->Name());
        std::string_view prefix = prefix_of(name);
        if (prefix.empty() || name.substr(prefix.size() + 1) != local) continue;
        const char *uri = resolve(e, prefix);
        if (uri && std::strcmp(uri, kSoapEnvNs) == 0) return a->Value();
    }
    return nullptr;
}

std::string_view xml_trimmed(std::string_view v) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = v.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return v.substr(first, v.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool must_understand(const XMLElement *e) {
    // The attribute's schema type is a boolean: "true" asks what "1" asks, so an entry its sender
    // made mandatory is never passed over as optional.
    const char *value = soap_attribute(e, "mustUnderstand");
    if (!value) return false;
    const std::string_view v = xml_trimmed(value);
    return v == "1" || v == "true";
}

bool for_this_receiver(const XMLElement *e) {
    const char *actor = soap_attribute(e, "actor");
    return !actor || xml_trimmed(actor) == "http://schemas.xmlsoap.org/soap/actor/next";
}

std::string_view xsi_type(const XMLElement *e) {
    for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
        std::string_view name(a->Name());
        std::string_view prefix = prefix_of(name);
        if (prefix.empty() || name.substr(prefix.size() + 1) != "type") continue;
        const char *uri = resolve(e, prefix);
        bool is_xsi = uri ? std::strcmp(uri, kXsiNs) == 0 : prefix == "xsi";
        if (!is_xsi) continue;
        std::string_view value(a->Value());
        auto colon = value.rfind(':');
        return colon == std::string_view::npos ? value : value.substr(colon + 1);
    }
    return {};
}

bool open_envelope(const char *text, const std::size_t *remaining, Envelope &env) {
    if (!text || !remaining) return fail("no envelope text");
    // A request's envelope is opened for its header, its method name and its arguments in turn: the
    // thread keeps its last parse and hands it out again for the same text.
    thread_local LastParse last;
    const char *close_tag = nullptr;
    if (last.doc && !last.input.empty() && *remaining == last.input.size() &&
        std::memcmp(text, last.input.data(), *remaining) == 0) {
        env.doc = last.doc;
        close_tag = text + last.close_offset;
    } else {
        EnvelopeExtent extent;
        if (!scan_envelope(text, *remaining, extent)) return false;
        close_tag = extent.close_tag;
        if (last.doc && last.text == extent.document) {
            env.doc = last.doc;
        } else {
            auto doc = std::make_shared<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
            if (doc->Parse(extent.document.data(), extent.document.size()) != tinyxml2::XML_SUCCESS) {
                const char *why = doc->ErrorStr();
                return fail(std::string("malformed XML: ") + (why ? why : "?"));
            }
            env.doc = doc;
            if (extent.document.size() <= kKeptParseBytes) {
                last.text = std::move(extent.document);
                last.doc = std::move(doc);
            } else {
                last = LastParse{};
            }
        }
        if (last.doc == env.doc && *remaining <= kKeptParseBytes) {
            last.input.assign(text, *remaining);
            last.close_offset = static_cast<std::size_t>(close_tag - text);
        } else {
            last.input.clear();
        }
    }
    const XMLElement *root = env.doc->RootElement();
    if (!root || local_name(root) != "Envelope" || namespace_of(root) != Ns::Soap)
        return fail("not a SOAP 1.1 envelope");
    env.header = child(root, "Header", Ns::Soap, Ns::Soap);
    env.body = child(root, "Body", Ns::Soap, Ns::Soap);
    if (!env.body) return fail(kNoBodyError);
    env.message = env.body->FirstChildElement();
    if (!env.message) return fail("empty SOAP Body");
    env.message_ns = namespace_of(env.message, &env.version);
    if (env.message_ns == Ns::Soap) {
        if (local_name(env.message) != "Fault") return fail("unexpected SOAP element in Body");
        const XMLElement *detail = child(env.message, "detail", Ns::None, Ns::Soap);
        const XMLElement *fault = child(detail, "Fault", Ns::Cwmp, Ns::Cwmp);
        if (fault) {
            namespace_of(fault, &env.version);
        } else if (env.header) {
            // A Fault without CWMP detail (MustUnderstand) has the version of its header's cwmp entries.
            for (const XMLElement *e = env.header->FirstChildElement(); e; e = e->NextSiblingElement())
                if (namespace_of(e, &env.version) == Ns::Cwmp) break;
        }
    } else if (env.message_ns != Ns::Cwmp) {
        return fail("message " + std::string(local_name(env.message)) + " is not in a CWMP namespace");
    }
    env.close_tag = close_tag;
    env.bytes = static_cast<std::size_t>(close_tag - text);
    return true;
}

}  // namespace soapcodec
