#include "platform/toolbelt/inidocument.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/toolbelt/atomicfile.h"

namespace toolbelt {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasLineBreakOrZero(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool iniNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<int> iniParseInt(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 1LL + INT_MAX) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

IniDocument::Line IniDocument::classify(std::string raw) {
  Line line;
  line.raw = std::move(raw);
  if (line.raw.size() > kMaxLineLength || line.raw.find('\0') != std::string::npos) {
    line.kind = Kind::Malformed;
    return line;
  }
  std::string_view t = trim(line.raw);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';' || t.front() == '#') {
    line.kind = Kind::Comment;
  } else if (t.front() == '[') {
    size_t close = t.find(']');
    std::string_view name = close == std::string_view::npos ? std::string_view() : trim(t.substr(1, close - 1));
    line.kind = name.empty() ? Kind::BadSection : Kind::Section;
    line.name = name;
  } else {
    size_t eq = t.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : trim(t.substr(0, eq));
    if (key.empty()) {
      line.kind = Kind::Malformed;
    } else {
      line.kind = Kind::Key;
      line.name = key;
      line.value = trim(t.substr(eq + 1));
    }
  }
  return line;
}

void IniDocument::parse(std::string_view text) {
  lines_.clear();
  crlf_ = false;
  error_ = false;
  bom_ = text.substr(0, kBom.size()) == kBom;
  if (bom_) text.remove_prefix(kBom.size());
  bool firstEnd = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    if (nl != std::string_view::npos && firstEnd) {
      crlf_ = !piece.empty() && piece.back() == '\r';
      firstEnd = false;
    }
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    Line line = classify(std::string(piece));
    if (line.kind == Kind::Malformed || line.kind == Kind::BadSection) error_ = true;
    lines_.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

IniDocument::LoadResult IniDocument::load(const std::string& path) {
  lines_.clear();
  error_ = false;
  // O_NONBLOCK: a FIFO in place of the file must not hang the caller.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileSize)) {
    close(fd);
    return LoadResult::Unreadable;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return LoadResult::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      close(fd);
      return LoadResult::Unreadable;
    }
  }
  close(fd);
  parse(text);
  return LoadResult::Ok;
}

std::optional<size_t> IniDocument::findKeyLine(std::string_view section, std::string_view key) const {
  bool in = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Section) {
      in = iniNamesEqual(l.name, section);
    } else if (l.kind == Kind::BadSection) {
      in = false;
    } else if (in && l.kind == Kind::Key && iniNamesEqual(l.name, key)) {
      return i;
    }
  }
  return std::nullopt;
}

const std::string* IniDocument::find(std::string_view section, std::string_view key) const {
  // Names are trimmed on every way in, as set() and the parser do: a name padded with blanks finds
  // what set() stored under it, before and after a reload.
  auto i = findKeyLine(trim(section), trim(key));
  return i ? &lines_[*i].value : nullptr;
}

bool IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (section.empty() || key.empty() || hasLineBreakOrZero(section) || hasLineBreakOrZero(key) ||
      hasLineBreakOrZero(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
      key.front() == '#') {
    return false;
  }
  if (auto i = findKeyLine(section, key)) {
    Line& l = lines_[*i];
    // Keep the key's spelling and the spacing up to the value.
    size_t start = l.raw.find('=') + 1;
    while (start < l.raw.size() && isBlank(l.raw[start])) ++start;
    std::string raw = l.raw.substr(0, start);
    raw.append(value);
    if (raw.size() > kMaxLineLength) return false;
    l = classify(std::move(raw));
    return true;
  }
  std::string raw = std::string(key) + "=" + std::string(value);
  if (raw.size() > kMaxLineLength || section.size() + 2 > kMaxLineLength) return false;

  // After the last entry of the section's first occurrence: comments and blank lines that end
  // a section usually introduce the next one.
  size_t header = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && iniNamesEqual(lines_[i].name, section)) {
      header = i;
      break;
    }
  }
  if (header == lines_.size()) {
    if (!lines_.empty() && lines_.back().kind != Kind::Blank) lines_.push_back(classify(""));
    lines_.push_back(classify("[" + std::string(section) + "]"));
    lines_.push_back(classify(std::move(raw)));
    return true;
  }
  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    Kind k = lines_[i].kind;
    if (k == Kind::Section || k == Kind::BadSection) break;
    if (k != Kind::Blank && k != Kind::Comment) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), classify(std::move(raw)));
  return true;
}

bool IniDocument::removeKey(std::string_view section, std::string_view key) {
  auto i = findKeyLine(trim(section), trim(key));
  if (!i) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*i));
  return true;
}

bool IniDocument::removeSection(std::string_view section) {
  section = trim(section);
  bool removed = false;
  bool in = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& l : lines_) {
    if (l.kind == Kind::Section || l.kind == Kind::BadSection) {
      in = l.kind == Kind::Section && iniNamesEqual(l.name, section);
    }
    if (in) {
      removed = true;
    } else {
      kept.push_back(std::move(l));
    }
  }
  lines_ = std::move(kept);
  return removed;
}

std::vector<std::string> IniDocument::sectionNames() const {
  std::vector<std::string> names;
  for (const Line& l : lines_) {
    if (l.kind != Kind::Section) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || iniNamesEqual(n, l.name);
    if (!seen) names.push_back(l.name);
  }
  return names;
}

std::vector<std::string> IniDocument::keyNames(std::string_view section) const {
  section = trim(section);
  std::vector<std::string> names;
  bool in = false;
  for (const Line& l : lines_) {
    if (l.kind == Kind::Section) {
      in = iniNamesEqual(l.name, section);
    } else if (l.kind == Kind::BadSection) {
      in = false;
    } else if (in && l.kind == Kind::Key) {
      bool seen = false;
      for (const std::string& n : names) seen = seen || iniNamesEqual(n, l.name);
      if (!seen) names.push_back(l.name);
    }
  }
  return names;
}

std::string IniDocument::serialize() const {
  std::string out;
  if (bom_) out.append(kBom);
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (const Line& l : lines_) {
    out.append(l.raw);
    out.append(eol);
  }
  return out;
}

bool IniDocument::save(const std::string& path) const {
  return writeFileAtomically(path, serialize(), 0644);
}

}  // namespace toolbelt
