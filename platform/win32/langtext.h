#pragma once
// Language texts: reading a text by id from a language library (english.so, chinese.so), the
// per-process library of a program, and formatting a text as printf format without trusting
// the translation.
#include <cstdarg>
#include <shared_mutex>
#include <string>

#include "platform/langtable/texttable.h"
#include "platform/win32/dynlib.h"

namespace qarv::win32 {

using qarv::lang::TextDomain;

// Copies the text `id` of `domain` into `buffer` (at most size - 1 bytes, never ending inside a
// UTF-8 character, zero-terminated) and returns its length in bytes. An id that the library
// does not hold, and a null module (a program holds no texts of its own), give 0 and "".
int LoadStringA(HMODULE module, unsigned id, char* buffer, int size,
                TextDomain domain = TextDomain::Client);

// The library file for a language id: <language folder>/chinese.so for 2052, english.so else.
std::string languageLibraryPath(int languageId);

// Formats `text`, the translation of text `id`, with arguments whose conversions `expected`
// gives ("%s%d"). A translation whose conversions differ is not used: the built-in English text
// of `id` takes its place, or, when that does not fit either, the text with its conversions
// blanked out followed by the arguments. An empty text stays empty.
std::string formatLangTextV(const std::string& text, unsigned id, TextDomain domain,
                            const char* expected, va_list args);

// One loaded language library, shared by the threads of a program. Text reads and the
// replacement of the library (language switch) take the same lock, so no text is read from a
// library that is being freed.
class LanguageLibrary {
 public:
  explicit LanguageLibrary(TextDomain domain) : domain_(domain) {}
  ~LanguageLibrary();
  LanguageLibrary(const LanguageLibrary&) = delete;
  LanguageLibrary& operator=(const LanguageLibrary&) = delete;

  // Loads the library of `languageId` in place of the one held (which is freed). Returns 0, or
  // the error number of the failed load; the program then has no library.
  int load(int languageId);
  // Frees the held library; false when none was held.
  bool free();
  bool loaded() const;
  HMODULE handle() const;

  // The text of `id` read through a 4096-byte buffer (so at most 4095 bytes); empty when the
  // library lacks it or no library is loaded.
  std::string text(unsigned id) const;
  std::string format(unsigned id, const char* expected, ...) const
      __attribute__((format(printf, 3, 4)));
  std::string vformat(unsigned id, const char* expected, va_list args) const;

 private:
  TextDomain domain_;
  mutable std::shared_mutex mutex_;
  HMODULE module_ = nullptr;
};

}  // namespace qarv::win32
