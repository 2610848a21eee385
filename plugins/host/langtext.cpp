#include "plugins/host/langtext.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <shared_mutex>

#include "platform/langtable/builtin.h"
#include "platform/win32/dynlib.h"
#include "platform/win32/langtext.h"

namespace {

using qarv::lang::TextDomain;
namespace win32 = qarv::win32;

std::atomic<int> gLanguageId{1033};
std::shared_mutex gLibraryLock;
win32::HMODULE gOwned = nullptr;     // loaded here, freed here
win32::HMODULE gBorrowed = nullptr;  // handed to a plug-in; its owner frees it

win32::HMODULE inForceLocked() { return gOwned ? gOwned : gBorrowed; }

std::string textLocked(unsigned id) {
  std::string text;
  if (win32::HMODULE module = inForceLocked()) {
    char buffer[4096] = {};
    win32::LoadStringA(module, id, buffer, sizeof buffer, TextDomain::Client);
    text = buffer;
  }
  if (text.empty()) {
    if (const char* english = qarv::lang::builtinEnglishText(TextDomain::Client, id)) text = english;
  }
  return text;
}

}  // namespace

int GetLanguageId() { return gLanguageId.load(); }
void SetLanguageId(int languageId) { gLanguageId.store(languageId); }

int LoadLangLibrary(int languageId) {
  std::unique_lock lock(gLibraryLock);
  if (gOwned) win32::FreeLibrary(gOwned);
  gOwned = win32::LoadLibraryA(win32::languageLibraryPath(languageId).c_str());
  return gOwned ? 0 : win32::GetLastError();
}

bool FreeLangLibrary() {
  std::unique_lock lock(gLibraryLock);
  if (!gOwned) return false;
  bool freed = win32::FreeLibrary(gOwned);
  gOwned = nullptr;
  return freed;
}

LangModule GetLangLibrary() {
  std::shared_lock lock(gLibraryLock);
  return inForceLocked();
}

bool LangLibraryLoaded() { return GetLangLibrary() != nullptr; }

void UseLangLibrary(LangModule handle) {
  std::unique_lock lock(gLibraryLock);
  gBorrowed = handle;
}

std::string LoadLangString(unsigned id) {
  std::shared_lock lock(gLibraryLock);
  return textLocked(id);
}

std::string LoadLangFormat(unsigned id, const char* expected, ...) {
  std::string text = LoadLangString(id);
  va_list args;
  va_start(args, expected);
  std::string out = win32::formatLangTextV(text, id, TextDomain::Client, expected, args);
  va_end(args);
  return out;
}
