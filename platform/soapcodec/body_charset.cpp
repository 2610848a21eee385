// A CPE's message body in UTF-8, decoded by the character encoding it declares.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/soapcodec/cwmp_codec.h"
#include "platform/soapcodec/error_state.h"
#include "platform/toolbelt/utf8text.h"

namespace soapcodec {
namespace {

constexpr const char *kUtf8 = "UTF-8";
constexpr const char *kAscii = "US-ASCII";
constexpr const char *kLatin1 = "ISO-8859-1";
constexpr const char *kUtf16Be = "UTF-16BE";
constexpr const char *kUtf16Le = "UTF-16LE";
// "UTF-16" alone names no byte order: a byte-order mark tells it, else the first character.
constexpr const char *kUtf16 = "UTF-16";

bool same(std::string_view a, const char *b) {
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The canonical name of a registered encoding name or alias the codec decodes; nullptr otherwise.
const char *canonical(std::string_view name) {
    static const char *const utf8[] = {"UTF-8", "UTF8"};
    static const char *const ascii[] = {"US-ASCII", "ASCII", "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ISO646-US",
                                        "ISO_646.irv:1991", "US", "IBM367", "cp367", "csASCII", "iso-ir-6"};
    static const char *const latin1[] = {"ISO-8859-1", "ISO_8859-1", "ISO_8859-1:1987", "ISO8859-1", "ISO88591",
                                         "latin1", "l1", "IBM819", "CP819", "csISOLatin1", "iso-ir-100"};
    for (const char *n : utf8)
        if (same(name, n)) return kUtf8;
    for (const char *n : ascii)
        if (same(name, n)) return kAscii;
    for (const char *n : latin1)
        if (same(name, n)) return kLatin1;
    if (same(name, "UTF-16") || same(name, "UTF16") || same(name, "csUnicode")) return kUtf16;
    if (same(name, "UTF-16BE") || same(name, "UTF16BE")) return kUtf16Be;
    if (same(name, "UTF-16LE") || same(name, "UTF16LE")) return kUtf16Le;
    return nullptr;
}

// The byte order of UTF-16 text by its start (XML 1.0 appendix F): a byte-order mark, else the
// order in which '<' is written; big-endian (RFC 2781) when neither tells.
const char *utf16_order(std::string_view text) {
    if (text.substr(0, 2) == "\xFF\xFE") return kUtf16Le;
    if (text.substr(0, 2) == "\xFE\xFF") return kUtf16Be;
    if (text.substr(0, 2) == std::string_view("<\0", 2)) return kUtf16Le;
    return kUtf16Be;
}

// Whether text without a byte-order mark begins with "<?" in UTF-16 (XML 1.0 appendix F).
bool utf16_without_mark(std::string_view text) {
    return text.substr(0, 4) == std::string_view("<\0?\0", 4) || text.substr(0, 4) == std::string_view("\0<\0?", 4);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view unquoted(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// The charset parameter of a Content-Type ("text/xml; charset=ISO-8859-1"); empty when absent.
std::string_view charset_parameter(std::string_view type) {
    for (auto semi = type.find(';'); semi != std::string_view::npos; semi = type.find(';')) {
        type = type.substr(semi + 1);
        std::string_view param = trim(type.substr(0, type.find(';')));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && same(trim(param.substr(0, eq)), "charset"))
            return unquoted(param.substr(eq + 1));
    }
    return {};
}

// The encoding of an XML declaration at the body's start; empty when it names none.
std::string_view declared_encoding(std::string_view body) {
    std::size_t at = 0;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n')) ++at;
    if (body.substr(at, 5) != "<?xml") return {};
    const auto end = body.find("?>", at);
    if (end == std::string_view::npos) return {};
    std::string_view decl = body.substr(at, end - at);
    auto name = decl.find("encoding");
    if (name == std::string_view::npos) return {};
    std::string_view rest = decl.substr(name + 8);
    auto eq = rest.find('=');
    if (eq == std::string_view::npos || !trim(rest.substr(0, eq)).empty()) return {};
    rest = trim(rest.substr(eq + 1));
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return {};
    auto close = rest.find(rest[0], 1);
    return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
}

// How many bytes from `in` on are ASCII, eight at a time: most bodies are nothing else.
std::size_t ascii_run(const unsigned char *in, std::size_t length) {
    std::size_t n = 0;
    for (std::uint64_t word; n + 8 <= length; n += 8) {
        std::memcpy(&word, in + n, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (n < length && in[n] < 0x80) ++n;
    return n;
}

}  // namespace
}  // namespace soapcodec

using namespace soapcodec;

extern "C" const char *cwmp_body_to_utf8(const char *content_type, const char *body, size_t length, int flags,
                                         char *out, size_t out_size, size_t *written) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        if ((!body && length) || !written) {
            fail("no body given");
            return nullptr;
        }
        std::string_view text(body ? body : "", length);
        // RFC 7303: a byte-order mark, else the charset parameter, else the XML declaration, else UTF-8.
        std::string_view declared;
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            declared = kUtf8;
        else if (text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE")
            declared = kUtf16;
        else if (content_type && !charset_parameter(content_type).empty())
            declared = charset_parameter(content_type);
        else if (utf16_without_mark(text))
            declared = kUtf16;
        else
            declared = declared_encoding(text);
        const char *encoding = declared.empty() ? kUtf8 : canonical(declared);
        if (encoding == kUtf16) encoding = utf16_order(text);
        std::string why;
        // ASCII reads the same in every encoding that extends it: only 8-bit bytes need the name known.
        if (!encoding && std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
            encoding = kAscii;
        if (!encoding) why = "unknown character encoding \"" + std::string(declared.substr(0, 40)) + "\"";
        const bool replace = (flags & CWMP_DECODE_REPLACE) != 0;
        if (!encoding && !replace) {
            fail(why);
            return nullptr;
        }
        const auto *in = reinterpret_cast<const unsigned char *>(text.data());
        // A first pass without room measures; the text is written only where it fits whole.
        std::size_t size = 0;
        auto put = [&](char c) {
            if (out && size < out_size) out[size] = c;
            ++size;
        };
        std::string character;
        if (encoding == kUtf16Be || encoding == kUtf16Le) {
            // Two bytes a unit; a surrogate pair is one character, a surrogate alone none.
            const bool le = encoding == kUtf16Le;
            auto unit = [&](std::size_t at) -> char32_t {
                return le ? in[at] | (in[at + 1] << 8) : (in[at] << 8) | in[at + 1];
            };
            for (std::size_t i = 0; i < length;) {
                char32_t cp = 0;
                std::size_t n = 0;
                if (i + 2 <= length) {
                    const char32_t u = unit(i);
                    if (u < 0xD800 || u > 0xDFFF) {
                        cp = u, n = 2;
                    } else if (i + 4 <= length) {
                        cp = toolbelt::fromSurrogatePair(u, unit(i + 2));
                        if (cp != 0) n = 4;
                    }
                }
                if (n == 0) {
                    if (why.empty()) why = "no UTF-16 character at offset " + std::to_string(i);
                    if (!replace) {
                        fail(why);
                        return nullptr;
                    }
                    cp = 0xFFFD;
                    n = std::min<std::size_t>(2, length - i);
                }
                character.clear();
                toolbelt::appendUtf8(character, cp);
                for (char b : character) put(b);
                i += n;
            }
        } else {
            for (std::size_t i = 0; i < length;) {
                unsigned char c = in[i];
                if (c < 0x80) {
                    // A run of ASCII is the same in each encoding read here: copied whole.
                    const std::size_t run = ascii_run(in + i, length - i);
                    if (out && size < out_size) std::memcpy(out + size, in + i, std::min(run, out_size - size));
                    size += run;
                    i += run;
                    continue;
                }
                if (encoding == kLatin1) {
                    // Every ISO-8859-1 byte is the code point of its value.
                    character.clear();
                    toolbelt::appendUtf8(character, c);
                    for (char b : character) put(b);
                    ++i;
                    continue;
                }
                std::size_t n = encoding == kAscii ? (c < 0x80 ? 1 : 0) : toolbelt::utf8CharLength(text.substr(i));
                if (n == 0) {
                    if (why.empty())
                        why = "byte 0x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15] +
                              " at offset " + std::to_string(i) + " is not " + encoding;
                    if (!replace) {
                        fail(why);
                        return nullptr;
                    }
                    put('\xEF'), put('\xBF'), put('\xBD');  // U+FFFD
                    ++i;
                    continue;
                }
                for (std::size_t k = 0; k < n; ++k) put(static_cast<char>(in[i + k]));
                i += n;
            }
        }
        *written = size;
        if (out && size >= out_size) {
            fail("room for the decoded body too small");
            return nullptr;
        }
        if (out) out[size] = '\0';
        if (!why.empty()) {
            fail(why);
            return nullptr;
        }
        return encoding;
    });
}
