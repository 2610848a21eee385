// Finds the extent of one SOAP envelope in a caller's buffer and checks it against the codec's limits
// before any XML parser sees it: refuses markup declarations (DOCTYPE, ENTITY), deep nesting, too
// many elements and oversized envelopes.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace soapcodec
