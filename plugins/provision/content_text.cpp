#include "plugins/provision/content_text.h"

namespace qarv::provision {

namespace provision_forms {
namespace {

constexpr char32_t kRawBase = 0xF700;  // a raw byte b (0x80..0xFF) shows as kRawBase + b

// The length of the well-formed UTF-8 sequence at `i` (0: none) and its code point.
std::size_t utf8Sequence(const std::string& s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // A character of the raw-byte block itself cannot come back as itself: it goes byte by byte.
  if (cp >= kRawBase + 0x80 && cp <= kRawBase + 0xFF) return 0;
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
