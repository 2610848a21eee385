/*
 * Trims, measures and converts form texts as UTF-8 bytes, with QString met only where a text comes
 * in or goes out.
 */
#include "plugins/common/form_text.h"

#include "platform/toolbelt/utf8text.h"
#include "plugins/host/langtext.h"

namespace qarv::plugin {

std::string TrimText(const std::string& s) {
  // The unsigned casts below keep UTF-8 bytes of 0x80 and above from comparing as negative and
  // being trimmed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool FitsField(const std::string& text, std::size_t chars, std::size_t bytes) {
  return text.size() <= bytes && toolbelt::utf8Chars(text) <= chars;
}

QString LangText(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

std::string WithCrLf(const QString& typed) { return WithCrLf(Utf8(typed)); }

// The bytes a, LF, b become a, CR, LF, b; a lone CR stays as it is.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A break shown as it was stored stays one break.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace qarv::plugin
