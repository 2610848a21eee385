#include "platform/toolbelt/profile.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/toolbelt/inidocument.h"

using toolbelt::IniDocument;

namespace {

// Writes are read-change-save cycles: two threads of one process must not lose each other's key.
std::mutex& writeLock() {
  static std::mutex m;
  return m;
}

unsigned int copyText(const std::string& text, char* out, unsigned int size) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<unsigned int>(n);
}

unsigned int copyList(const std::vector<std::string>& names, char* out, unsigned int size) {
  std::string all;
  for (const std::string& n : names) {
    all.append(n);
    all.push_back('\0');
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  if (all.size() + 1 <= size) {
    memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    if (all.empty() && size > 1) out[1] = '\0';
    return static_cast<unsigned int>(all.size());
  }
  memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

}  // namespace

extern "C" {

unsigned int GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                                      char* out, unsigned int size, const char* file) {
  if (!out || size == 0) return 0;
  IniDocument doc;
  if (file) doc.load(file);  // a missing or unreadable file reads as an empty one
  if (!section) return copyList(doc.sectionNames(), out, size);
  if (!key) return copyList(doc.keyNames(section), out, size);
  if (const std::string* v = doc.find(section, key)) return copyText(*v, out, size);
  std::string d = def ? def : "";
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
  return copyText(d, out, size);
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file) {
  if (!section || !key || !file) return static_cast<unsigned int>(def);
  IniDocument doc;
  doc.load(file);
  const std::string* v = doc.find(section, key);
  if (!v) return static_cast<unsigned int>(def);
  const char* p = v->c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  }
  return negative ? 0 : static_cast<unsigned int>(n);
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !file || !*file) return 0;
  std::lock_guard<std::mutex> g(writeLock());
  IniDocument doc;
  IniDocument::LoadResult r = doc.load(file);
  if (r == IniDocument::LoadResult::Unreadable) return 0;
  bool changed;
  if (!key) {
    changed = doc.removeSection(section);
  } else if (!value) {
    changed = doc.removeKey(section, key);
  } else {
    if (!doc.set(section, key, value)) return 0;
    changed = true;
  }
  if (!changed) return 1;
  return doc.save(file) ? 1 : 0;
}

}  // extern "C"
