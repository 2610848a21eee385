#include "platform/win32/langtext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/langtable/builtin.h"
#include "platform/langtable/conversions.h"
#include "platform/toolbelt/utf8text.h"
#include "platform/win32/paths.h"

namespace qarv::win32 {

namespace {

using Lookup = const char* (*)(int, unsigned);
constexpr const char* kLookupName = "qarv_language_text";
constexpr int kTextBuffer = 4096;

std::string vprint(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(out.data(), out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The text with every conversion replaced by "?" and "%%" by "%".
std::string blankConversions(const std::string& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    ++i;
    while (i < t.size() && std::strchr("-+ #0'123456789.*$hljztLq", t[i])) ++i;
    out += '?';
  }
  return out;
}

// "%s%d" -> "%s %d": the arguments of a safe rendering, one blank apart.
std::string spacedConversions(const char* expected) {
  std::string out;
  bool first = true;
  for (const char* p = expected; *p; ++p) {
    if (*p == '%' && p[1] == '%') {
      out += "%%";
      ++p;
      continue;
    }
    if (*p == '%') {
      if (!first) out += ' ';
      first = false;
    }
    out += *p;
  }
  return out;
}

}  // namespace

int LoadStringA(HMODULE module, unsigned id, char* buffer, int size, TextDomain domain) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (!module) return 0;
  auto lookup = reinterpret_cast<Lookup>(GetProcAddress(module, kLookupName));
  if (!lookup) return 0;
  const char* text = lookup(static_cast<int>(domain), id);
  if (!text) return 0;
  // Whole characters only: a character cut in two is left out.
  const std::string fitted = toolbelt::cutBytes(text, static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, fitted.data(), fitted.size());
  buffer[fitted.size()] = '\0';
  return static_cast<int>(fitted.size());
}

std::string languageLibraryPath(int languageId) {
  return languageFolder() + (languageId == 2052 ? "/chinese.so" : "/english.so");
}

std::string formatLangTextV(const std::string& text, unsigned id, TextDomain domain,
                            const char* expected, va_list args) {
  if (text.empty()) return {};
  if (!expected) expected = "";
  std::vector<qarv::lang::ArgKind> wanted;
  if (!qarv::lang::printfArguments(expected, wanted)) return blankConversions(text);
  if (qarv::lang::sameArguments(text, expected)) return vprint(text.c_str(), args);
  const char* english = qarv::lang::builtinEnglishText(domain, id);
  if (english && *english && qarv::lang::sameArguments(english, expected))
    return vprint(english, args);
  std::string out = blankConversions(text);
  if (!wanted.empty()) out += " (" + vprint(spacedConversions(expected).c_str(), args) + ")";
  return out;
}

LanguageLibrary::~LanguageLibrary() { free(); }

int LanguageLibrary::load(int languageId) {
  std::string path = languageLibraryPath(languageId);
  std::unique_lock lock(mutex_);
  if (module_) {
    FreeLibrary(module_);
    module_ = nullptr;
  }
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) return GetLastError() ? GetLastError() : ENOENT;
  if (!GetProcAddress(h, kLookupName)) {
    FreeLibrary(h);
    return ENOEXEC;
  }
  module_ = h;
  return 0;
}

bool LanguageLibrary::free() {
  std::unique_lock lock(mutex_);
  if (!module_) return false;
  bool ok = FreeLibrary(module_);
  module_ = nullptr;
  return ok;
}

bool LanguageLibrary::loaded() const {
  std::shared_lock lock(mutex_);
  return module_ != nullptr;
}

HMODULE LanguageLibrary::handle() const {
  std::shared_lock lock(mutex_);
  return module_;
}

std::string LanguageLibrary::text(unsigned id) const {
  char buffer[kTextBuffer] = {};
  std::shared_lock lock(mutex_);
  LoadStringA(module_, id, buffer, kTextBuffer, domain_);
  return buffer;
}

std::string LanguageLibrary::vformat(unsigned id, const char* expected, va_list args) const {
  return formatLangTextV(text(id), id, domain_, expected, args);
}

std::string LanguageLibrary::format(unsigned id, const char* expected, ...) const {
  va_list args;
  va_start(args, expected);
  std::string out = vformat(id, expected, args);
  va_end(args);
  return out;
}

}  // namespace qarv::win32
