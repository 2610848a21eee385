/*
 * Offers one language library, shared by the whole process, through plain functions. Since they
 * all use the same object, a load or a free changes what later text calls return.
 */
#include "server/common/langlib.h"

#include <cstdarg>

#include "platform/win32/langtext.h"

namespace {

qarv::win32::LanguageLibrary& library() {
  // Built on the first call, so it does not depend on the order in which static objects of other
  // sources are constructed.
  static qarv::win32::LanguageLibrary lib(qarv::win32::TextDomain::Server);
  return lib;
}

}  // namespace

int LoadLangLibrary(int languageId) { return library().load(languageId); }

bool FreeLangLibrary() { return library().free(); }

bool LangLibraryLoaded() { return library().loaded(); }

std::string LoadLangString(unsigned id) { return library().text(id); }

std::string FormatLangString(unsigned id, const char* expected, ...) {
  va_list args;
  va_start(args, expected);
  std::string out = library().vformat(id, expected, args);
  va_end(args);
  return out;
}

qarv::win32::HMODULE LangLibraryHandle() { return library().handle(); }
