#include "platform/soapcodec/xml_writer.h"

#include <cstring>

#include "platform/soapcodec/error_state.h"

namespace soapcodec {

void XmlWriter::text(const cwmp_text &t, std::string_view what) {
    if (t.len == 0) return;
    if (!t.str) {
        if (error_.empty()) error_ = "text of <" + std::string(what) + "> has a length but no characters";
        return;
    }
    for (std::size_t i = 0; i < t.len; ++i) {
        unsigned char c = static_cast<unsigned char>(t.str[i]);
        switch (c) {
        case '&': out_.append("&amp;"); break;
        case '<': out_.append("&lt;"); break;
        case '>': out_.append("&gt;"); break;
        case '"': out_.append("&quot;"); break;
        case '\'': out_.append("&apos;"); break;
        case '\r': out_.append("&#13;"); break;  // a raw CR would be read back as LF
        case '\t':
        case '\n': out_.push_back(static_cast<char>(c)); break;
        default:
            if (c < 0x20) {
                if (error_.empty()) error_ = "control character in text of <" + std::string(what) + ">";
                return;
            }
            out_.push_back(static_cast<char>(c));
        }
    }
}

void XmlWriter::open(std::string_view name) {
    out_.push_back('<');
    out_.append(name);
    out_.push_back('>');
}

void XmlWriter::close(std::string_view name) {
    out_.append("</");
    out_.append(name);
    out_.push_back('>');
}

void XmlWriter::leaf(std::string_view name, const cwmp_text &t) {
    open(name);
    text(t, name);
    close(name);
}

void XmlWriter::leaf(std::string_view name, std::string_view plain) {
    open(name);
    out_.append(plain);
    close(name);
}

void XmlWriter::leaf_int(std::string_view name, long long v) { leaf(name, std::to_string(v)); }

void XmlWriter::leaf_time(std::string_view name, const cwmp_text &t) {
    if (t.len == 0)
        leaf(name, "0001-01-01T00:00:00Z");
    else
        leaf(name, t);
}

void XmlWriter::open_array(std::string_view name, std::string_view type, std::size_t count) {
    out_.push_back('<');
    out_.append(name);
    out_.append(" SOAP-ENC:arrayType=\"");
    out_.append(type);
    out_.push_back('[');
    out_.append(std::to_string(count));
    out_.append("]\">");
}

char *XmlWriter::emit(char *position, std::size_t *free_count) {
    if (!position || !free_count) {
        fail("no output position");
        return nullptr;
    }
    if (!error_.empty()) {
        fail(error_);
        return nullptr;
    }
    if (out_.size() >= *free_count) {
        fail("output buffer too small: " + std::to_string(out_.size() + 1) + " bytes needed, " +
             std::to_string(*free_count) + " free");
        return nullptr;
    }
    std::memcpy(position, out_.data(), out_.size());
    position[out_.size()] = '\0';
    *free_count -= out_.size();
    return position + out_.size();
}

}  // namespace soapcodec
