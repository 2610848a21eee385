#include "plugins/provision/content_text.h"

#include "platform/toolbelt/utf8text.h"

namespace qarv::provision {

namespace provision_forms {
namespace {

constexpr char32_t kRawBase = 0xF700;  // a raw byte b (0x80..0xFF) shows as kRawBase + b

// The length of the well-formed UTF-8 sequence at `i` (0: none) and its code point.
std::size_t utf8Sequence(const std::string& s, std::size_t i, char32_t& cp) {
  const std::size_t n = toolbelt::utf8Decode(std::string_view(s).substr(i), cp);
  // A character of the raw-byte block itself cannot come back as itself: it goes byte by byte.
  if (n > 1 && cp >= kRawBase + 0x80 && cp <= kRawBase + 0xFF) return 0;
  return n;
}

}  // namespace

QString ContentQText(const std::string& bytes) {
  std::u32string points;
  points.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = utf8Sequence(bytes, i, cp);
    if (n == 0) {
      points += kRawBase + static_cast<unsigned char>(bytes[i]);
      ++i;
    } else {
      points += cp;
      i += n;
    }
  }
  return QString::fromUcs4(points.data(), static_cast<qsizetype>(points.size()));
}

std::string ContentBytes(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // Runs of ordinary characters go through Qt's UTF-8 encoder; a raw-block character is its byte.
  qsizetype runStart = 0;
  auto flush = [&](qsizetype end) {
    if (end > runStart) out += text.mid(runStart, end - runStart).toStdString();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < kRawBase + 0x80 || c > kRawBase + 0xFF) continue;
    flush(i);
    out += static_cast<char>(c - kRawBase);
    runStart = i + 1;
  }
  flush(text.size());
  return out;
}

}  // namespace provision_forms

}  // namespace qarv::provision
