#include "platform/soapcodec/field_reader.h"

#include <charconv>
#include <strings.h>

#include "platform/toolbelt/utf8text.h"

namespace soapcodec {
namespace {

std::string_view trimmed(std::string_view s) {
    const char *blanks = " \t\r\n";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool equals_nocase(std::string_view a, const char *b) {
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

bool parse_integer(std::string_view text, long long &value) {
    std::string_view t = trimmed(text);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (t.empty() || t.front() < '0' || t.front() > '9') return false;
    }
    if (t.empty()) return false;
    long long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    value = v;
    return true;
}

bool parse_boolean(std::string_view text, int &value) {
    std::string_view t = trimmed(text);
    if (t == "1" || equals_nocase(t, "true")) {
        value = 1;
        return true;
    }
    if (t == "0" || equals_nocase(t, "false")) {
        value = 0;
        return true;
    }
    return false;
}

int value_type_code(std::string_view type) {
    if (type.empty() || equals_nocase(type, "string")) return CWMP_TYPE_STRING;
    if (equals_nocase(type, "int")) return CWMP_TYPE_INT;
    if (equals_nocase(type, "unsignedInt")) return CWMP_TYPE_UNSIGNED_INT;
    if (equals_nocase(type, "boolean")) return CWMP_TYPE_BOOLEAN;
    if (equals_nocase(type, "dateTime")) return CWMP_TYPE_DATETIME;
    if (equals_nocase(type, "base64") || equals_nocase(type, "base64Binary")) return CWMP_TYPE_BASE64;
    if (equals_nocase(type, "long")) return CWMP_TYPE_LONG;
    if (equals_nocase(type, "unsignedLong")) return CWMP_TYPE_UNSIGNED_LONG;
    return CWMP_TYPE_OTHER;
}

bool FieldReader::raw_text(const XMLElement *e, std::string_view what, std::string &out) {
    out.clear();
    for (const tinyxml2::XMLNode *n = e->FirstChild(); n; n = n->NextSibling()) {
        const tinyxml2::XMLText *t = n->ToText();
        if (!t) continue;
        std::string_view part(t->Value());
        if (out.size() + part.size() > CWMP_MAX_VALUE_LENGTH)
            return fail("text of <" + std::string(what) + "> too long");
        out.append(part);
    }
    // The body was valid UTF-8; only a character reference to no character (a surrogate, &#xD800;)
    // can make it otherwise, and XML has no such character.
    if (!toolbelt::isUtf8(out)) return fail("text of <" + std::string(what) + "> refers to no character");
    return true;
}

bool FieldReader::text_at(const XMLElement *e, std::string_view what, cwmp_text &out, Need need) {
    if (!e) return need == Need::Optional || missing(what);
    std::string raw;
    if (!raw_text(e, what, raw)) return false;
    out = pool_text(head_, raw);
    return true;
}

bool FieldReader::name_at(const XMLElement *e, std::string_view what, cwmp_text &out, Need need) {
    if (!e) return need == Need::Optional || missing(what);
    std::string raw;
    if (!raw_text(e, what, raw)) return false;
    out = pool_text(head_, trimmed(raw));
    return true;
}

bool FieldReader::boolean(const XMLElement *parent, std::string_view name, int &out, Need need) {
    const XMLElement *e = arg(parent, name);
    if (!e) return need == Need::Optional || missing(name);
    std::string raw;
    if (!raw_text(e, name, raw)) return false;
    if (!parse_boolean(raw, out)) return fail("invalid boolean in <" + std::string(name) + ">");
    return true;
}

bool FieldReader::names(const XMLElement *parent, std::string_view name, cwmp_text *&items, std::size_t &count,
                        Need need) {
    return list(
        parent, name, items, count,
        [&](const XMLElement *e, cwmp_text &item) { return name_at(e, name, item, Need::Required); }, need);
}

bool FieldReader::status(const XMLElement *parent, int &out) {
    int value = 0;
    if (!number(parent, "Status", value, Need::Required)) return false;
    if (value != 0 && value != 1) return fail("<Status> " + std::to_string(value) + " is not 0 or 1");
    out = value;
    return true;
}

bool FieldReader::parameter_value(const XMLElement *e, parameter_value_struct &p) {
    if (!name(e, "Name", p.Name, Need::Required)) return false;
    const XMLElement *value = arg(e, "Value");
    p.Type = value ? value_type_code(xsi_type(value)) : CWMP_TYPE_STRING;
    if (!text_at(value, "Value", p.Value, Need::Optional)) return false;
    if (p.Type == CWMP_TYPE_INT || p.Type == CWMP_TYPE_UNSIGNED_INT || p.Type == CWMP_TYPE_LONG ||
        p.Type == CWMP_TYPE_UNSIGNED_LONG) {
        long long v = 0;
        p.IntValue = parse_integer(std::string_view(p.Value.str ? p.Value.str : "", p.Value.len), v) ? v : 0;
    } else if (p.Type == CWMP_TYPE_BOOLEAN) {
        int b = 0;
        p.IntValue = parse_boolean(std::string_view(p.Value.str ? p.Value.str : "", p.Value.len), b) ? b : 0;
    }
    return true;
}

bool FieldReader::parameter_values(const XMLElement *parent, std::string_view name, parameter_value_struct *&items,
                                   std::size_t &count, Need need) {
    return list(
        parent, name, items, count,
        [&](const XMLElement *e, parameter_value_struct &p) { return parameter_value(e, p); }, need);
}

}  // namespace soapcodec
