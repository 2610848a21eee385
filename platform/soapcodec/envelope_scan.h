// Finds the extent of one SOAP envelope in a caller's buffer and checks it against the codec's limits
// before any XML parser sees it: refuses markup declarations (DOCTYPE, ENTITY), deep nesting, too
// many elements and oversized envelopes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace soapcodec {

struct EnvelopeExtent {
    std::string document;           // the envelope as a whole XML document
    const char *close_tag = nullptr; // the '<' of the envelope's closing tag in the caller's buffer
    const char *stop = nullptr;      // where reading stopped, also on failure; never before the text's start
};

// text: a whole envelope (optionally behind an XML declaration) or the rest of one just behind the
// ":Envelope" of its opening tag. On failure returns false with the error text set.
bool scan_envelope(const char *text, std::size_t size, EnvelopeExtent &out);

// The same checks without the copy: close_tag and stop only.
bool find_envelope_end(const char *text, std::size_t size, EnvelopeExtent &out);

// One tag of an envelope met in document order: `open` names the elements open behind it (an end tag's
// or an empty-element tag's own element no longer among them), `at` points behind its '>'.
struct TagStep {
    std::string_view name;  // qualified, as written
    bool start = false;     // a start or empty-element tag (else an end tag)
    bool closed = false;    // the element ends here (an end or empty-element tag)
    const char *at = nullptr;
    const std::vector<std::string_view> *open = nullptr;
};

// Walks the envelope's tags with the same checks as the scan (comments, CDATA, processing
// instructions and quoted attribute values are no tags), until `each` returns true: then true. False
// when the text ends or fails a check first (the error text set).
bool walk_tags(const char *text, std::size_t size, const std::function<bool(const TagStep &)> &each);

}  // namespace soapcodec
