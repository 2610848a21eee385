#include "platform/excel/xmlpull.h"

#include "platform/toolbelt/utf8text.h"

#include <charconv>

namespace excel {
namespace {

constexpr size_t kChunk = 64 * 1024;

std::string_view localName(std::string_view n) {
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool decodeXmlText(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) return false;
    std::string_view e = raw.substr(i + 1, semi - i - 1);
    if (e == "amp") out += '&';
    else if (e == "lt") out += '<';
    else if (e == "gt") out += '>';
    else if (e == "quot") out += '"';
    else if (e == "apos") out += '\'';
    else if (e.size() > 1 && e[0] == '#') {
      uint32_t cp = 0;
      const bool hex = e[1] == 'x' || e[1] == 'X';
      std::string_view digits = e.substr(hex ? 2 : 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // A reference to a surrogate names no character (XML 1.0 4.1, Char).
      if (ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || !toolbelt::isScalarValue(cp))
        return false;
      toolbelt::appendUtf8(out, cp);
    } else {
      return false;
    }
    i = semi;
  }
  return true;
}

XmlPull::XmlPull(zip_t* zip, const std::string& name, int64_t maxBytes) : maxBytes_(maxBytes) {
  file_ = zip ? zip_fopen(zip, name.c_str(), 0) : nullptr;
}

XmlPull::~XmlPull() {
  if (file_) zip_fclose(file_);
}

bool XmlPull::fill() {
  if (!file_ || ended_ || failed_ || tooLarge_) return false;
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {  // drop what was read before growing
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kChunk);
  const zip_int64_t got = zip_fread(file_, buf_.data() + old, kChunk);
  if (got < 0) {
    failed_ = true;
    buf_.resize(old);
    return false;
  }
  buf_.resize(old + static_cast<size_t>(got));
  if (got == 0) {
    ended_ = true;
    return false;
  }
  read_ += got;
  // The entry's size in the archive is not trusted: what counts is what inflates.
  if (read_ > maxBytes_) {
    tooLarge_ = true;
    return false;
  }
  return true;
}

bool XmlPull::find(std::string_view what, size_t& at) {
  size_t from = pos_;
  for (;;) {
    at = buf_.find(what, from);
    if (at != std::string::npos) return true;
    if (buf_.size() - pos_ > kMaxToken) return false;
    const size_t seen = buf_.size() - pos_;
    if (!fill()) return false;
    from = pos_ + (seen >= what.size() ? seen - what.size() + 1 : 0);
  }
}

XmlPull::Event XmlPull::next() {
  for (;;) {
    if (pos_ >= buf_.size() && !fill()) return tooLarge_ ? Event::TooLarge : failed_ ? Event::Broken : Event::Done;
    if (buf_[pos_] != '<') {
      size_t lt = 0;
      if (!find("<", lt)) {
        if (tooLarge_ || buf_.size() - pos_ > kMaxToken) return Event::TooLarge;
        if (failed_) return Event::Broken;
        lt = buf_.size();  // text up to the end of the part
      }
      const std::string_view raw(buf_.data() + pos_, lt - pos_);
      pos_ = lt;
      if (!decodeXmlText(raw, text_)) return Event::Broken;
      return Event::Text;
    }
    // Make sure the markup's opening is in the buffer.
    while (buf_.size() - pos_ < 9 && fill()) {
    }
    const std::string_view head(buf_.data() + pos_, std::min<size_t>(9, buf_.size() - pos_));
    size_t end = 0;
    if (head.starts_with("<!--")) {
      if (!find("-->", end)) return tooLarge_ ? Event::TooLarge : Event::Broken;
      pos_ = end + 3;
      continue;
    }
    if (head.starts_with("<![CDATA[")) {
      if (!find("]]>", end)) return tooLarge_ ? Event::TooLarge : Event::Broken;
      text_.assign(buf_, pos_ + 9, end - pos_ - 9);
      pos_ = end + 3;
      return Event::Text;
    }
    if (head.starts_with("<!")) return Event::Broken;  // a document type declaration
    if (head.starts_with("<?")) {
      if (!find("?>", end)) return tooLarge_ ? Event::TooLarge : Event::Broken;
      pos_ = end + 2;
      continue;
    }
    // A tag ends at the first ">" outside quotes.
    size_t i = 1;  // from pos_: a fill may move the buffer's contents
    char quote = 0;
    for (;;) {
      if (pos_ + i >= buf_.size()) {
        if (i > kMaxToken) return Event::TooLarge;
        if (!fill()) return tooLarge_ ? Event::TooLarge : Event::Broken;
        continue;
      }
      const char c = buf_[pos_ + i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++i;
    }
    return tag(pos_ + i);
  }
}

XmlPull::Event XmlPull::tag(size_t close) {
  std::string_view t(buf_.data() + pos_ + 1, close - pos_ - 1);
  pos_ = close + 1;
  const bool end = t.starts_with('/');
  if (end) t.remove_prefix(1);
  selfClosing_ = !end && t.ends_with('/');
  if (selfClosing_) t.remove_suffix(1);
  size_t n = 0;
  while (n < t.size() && !isSpace(t[n])) ++n;
  if (n == 0) return Event::Broken;
  name_ = std::string(localName(t.substr(0, n)));
  attributes_ = std::string(t.substr(n));
  return end ? Event::End : Event::Start;
}

bool XmlPull::attribute(std::string_view wanted, std::string& value) const {
  std::string_view a = attributes_;
  while (!a.empty()) {
    while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
    const size_t eq = a.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = a.substr(0, eq);
    while (!key.empty() && isSpace(key.back())) key.remove_suffix(1);
    a.remove_prefix(eq + 1);
    while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
    if (a.empty() || (a.front() != '"' && a.front() != '\'')) return false;
    const char q = a.front();
    const size_t closing = a.find(q, 1);
    if (closing == std::string_view::npos) return false;
    if (localName(key) == wanted && key.find(':') == std::string_view::npos)
      return decodeXmlText(a.substr(1, closing - 1), value);
    a.remove_prefix(closing + 1);
  }
  return false;
}

}  // namespace excel
