#include "platform/soapcodec/envelope_scan.h"

#include <cstring>
#include <string_view>

#include "platform/soapcodec/cwmp_types.h"
#include "platform/soapcodec/envelope_bounds.h"
#include "platform/soapcodec/error_state.h"

namespace soapcodec {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c) {
    return !is_space(c) && c != '>' && c != '/' && c != '<' && c != '=' && c != '"' && c != '\'' && c != '\0';
}

bool is_envelope_name(std::string_view qname) {
    auto colon = qname.rfind(':');
    return (colon == std::string_view::npos ? qname : qname.substr(colon + 1)) == "Envelope";
}

class Scanner {
public:
    Scanner(const char *text, std::size_t size)
        : begin_(text),
          end_(text + size),
          limit_(size > envelope_byte_bound() ? text + envelope_byte_bound() : end_),
          p_(text),
          max_nodes_(element_bound(static_cast<std::size_t>(limit_ - begin_))) {}

    // Calls `each` at every tag of the envelope (its own opening tag too) until it returns true.
    bool walk(const std::function<bool(const TagStep &)> &each) {
        each_ = &each;
        EnvelopeExtent unused;
        return !cut(unused, false) && stopped_;
    }

    bool run(EnvelopeExtent &out, bool copy) {
        bool ok = cut(out, copy);
        out.stop = p_;
        return ok;
    }

private:
    bool cut(EnvelopeExtent &out, bool copy) {
        while (p_ < end_ && is_space(*p_)) ++p_;
        if (p_ == end_) return fail("empty envelope text");
        bool whole = *p_ == '<' || starts_with("\xEF\xBB\xBF");
        if (whole) {
            if (!prolog()) return false;
        } else if (!rest_of_open_tag()) {
            return false;
        }
        std::string_view close_name;
        const char *close_end = nullptr;
        if (!content(close_name, close_end)) return false;
        if (std::memchr(begin_, '\0', close_end - begin_)) return fail("NUL character in envelope");
        out.close_tag = close_tag_;
        out.document.clear();
        if (!copy) return true;
        if (!whole) {
            out.document.reserve(close_name.size() + 1 + (close_end - begin_));
            out.document.append("<").append(close_name);
        }
        out.document.append(begin_, close_end);
        return true;
    }

    bool starts_with(std::string_view s) const {
        return static_cast<std::size_t>(limit_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }

    // Reading stops at the end of the text (or of the size limit) in every case.
    bool out_of_text() {
        p_ = limit_;
        return fail(limit_ < end_ ? "envelope too large" : "truncated envelope");
    }

    // Moves behind the next occurrence of s.
    bool skip_past(std::string_view s) {
        std::string_view rest(p_, limit_ - p_);
        auto at = rest.find(s);
        if (at == std::string_view::npos) return out_of_text();
        p_ += at + s.size();
        return true;
    }

    std::string_view name() {
        const char *start = p_;
        while (p_ < limit_ && is_name_char(*p_)) ++p_;
        return std::string_view(start, p_ - start);
    }

    // Moves behind the '>' of the tag being read; tells whether it was an empty-element tag.
    bool tag_end(bool &self_closing) {
        bool slash = false;
        std::size_t in_tag = 0;
        while (p_ < limit_) {
            char c = *p_++;
            if (c == '"' || c == '\'') {
                const char *q = static_cast<const char *>(std::memchr(p_, c, limit_ - p_));
                if (!q) return out_of_text();
                p_ = q + 1;
                slash = false;
            } else if (c == '>') {
                self_closing = slash;
                return true;
            } else if (c == '=') {
                // A parser checks each attribute against the others of its element: a bound per element
                // keeps that work linear in the text.
                if (++in_tag > CWMP_MAX_ELEMENT_ATTRIBUTES) return fail("too many attributes on one element");
                if (++attributes_ > max_nodes_) return fail("too many attributes in envelope");
                slash = false;
            } else if (c == '<') {
                return fail("malformed tag");
            } else if (c == '/') {
                slash = true;
            } else if (!is_space(c)) {
                slash = false;
            }
        }
        return out_of_text();
    }

    bool declaration() {
        return fail("markup declarations (DOCTYPE, ENTITY) are not accepted");
    }

    // SOAP 1.1 (3): a SOAP message must not hold processing instructions; the XML declaration is none.
    bool processing_instruction() {
        return fail("processing instructions (<?...?>) are not accepted");
    }
    bool at_xml_declaration() const {
        return starts_with("<?xml") && limit_ - p_ > 5 && is_space(p_[5]);
    }

    // XML declaration, comments and whitespace, then the Envelope's opening tag.
    bool prolog() {
        if (starts_with("\xEF\xBB\xBF")) p_ += 3;
        for (;;) {
            while (p_ < limit_ && is_space(*p_)) ++p_;
            if (p_ >= limit_) return out_of_text();
            if (at_xml_declaration()) {
                if (!skip_past("?>")) return false;
            } else if (starts_with("<?")) {
                return processing_instruction();
            } else if (starts_with("<!--")) {
                if (!skip_past("-->")) return false;
            } else if (starts_with("<!")) {
                return declaration();
            } else if (*p_ == '<') {
                ++p_;
                const std::string_view envelope = name();
                if (!is_envelope_name(envelope)) return fail("not a SOAP envelope");
                if (!rest_of_open_tag()) return false;
                return !step(envelope, true, false);
            } else {
                return fail("text before the envelope");
            }
        }
    }

    bool rest_of_open_tag() {
        bool self_closing = false;
        if (!tag_end(self_closing)) return false;
        if (self_closing) return fail("empty envelope");
        return true;
    }

    // Everything inside the Envelope up to and including its closing tag.
    bool content(std::string_view &close_name, const char *&close_end) {
        int depth = 1;
        std::size_t nodes = 1;
        for (;;) {
            const char *lt = static_cast<const char *>(std::memchr(p_, '<', limit_ - p_));
            if (!lt) return out_of_text();
            p_ = lt;
            // Every markup item but an end tag becomes a node of the parsed tree (with at most one text
            // node beside it).
            if (!starts_with("</") && ++nodes > max_nodes_) return fail("too many elements in envelope");
            if (starts_with("<!--")) {
                if (!skip_past("-->")) return false;
            } else if (starts_with("<![CDATA[")) {
                if (!skip_past("]]>")) return false;
            } else if (starts_with("<!")) {
                return declaration();
            } else if (starts_with("<?")) {
                return processing_instruction();
            } else if (starts_with("</")) {
                const char *tag = p_;
                p_ += 2;
                std::string_view closing = name();
                bool self_closing = false;
                if (!tag_end(self_closing)) return false;
                if (step(closing, false, false)) return false;
                if (--depth == 0) {
                    if (!is_envelope_name(closing)) return fail("envelope closed by a foreign tag");
                    close_name = closing;
                    close_tag_ = tag;
                    close_end = p_;
                    return true;
                }
            } else {
                ++p_;
                const std::string_view opened = name();
                if (opened.empty()) return fail("malformed tag");
                bool self_closing = false;
                if (!tag_end(self_closing)) return false;
                if (!self_closing && ++depth > CWMP_MAX_DEPTH) return fail("elements nested too deeply");
                if (step(opened, true, self_closing)) return false;
            }
        }
    }

    // A tag for the walk's caller; true when it stops the walk. Keeps the names of the open elements.
    bool step(std::string_view tag, bool start, bool self_closing) {
        if (!each_) return false;
        if (start && !self_closing) open_.push_back(tag);
        if (!start && !open_.empty()) open_.pop_back();
        stopped_ = (*each_)(TagStep{tag, start, !start || self_closing, p_, &open_});
        if (stopped_) fail("walk stopped");
        return stopped_;
    }

    const std::function<bool(const TagStep &)> *each_ = nullptr;
    std::vector<std::string_view> open_;
    bool stopped_ = false;
    const char *begin_;
    const char *end_;
    const char *limit_;
    const char *p_;
    const char *close_tag_ = nullptr;
    std::size_t max_nodes_;
    std::size_t attributes_ = 0;
};

}  // namespace

bool scan_envelope(const char *text, std::size_t size, EnvelopeExtent &out) {
    return Scanner(text, size).run(out, true);
}

bool find_envelope_end(const char *text, std::size_t size, EnvelopeExtent &out) {
    return Scanner(text, size).run(out, false);
}

bool walk_tags(const char *text, std::size_t size, const std::function<bool(const TagStep &)> &each) {
    return Scanner(text, size).walk(each);
}

}  // namespace soapcodec
