#pragma once
// Language texts of the client and its plug-ins: the process's language id, the language library
// in force and the loader of texts by id. Texts are UTF-8.
//
// Easy to get wrong: a text load and a replacement of the library (language switch) never
// overlap; both take the same lock, so any thread may load texts.
#include <string>

// A language library handle (english.so / chinese.so), as passed to every plug-in form export.
using LangModule = void*;

// 1033 English, 2052 Chinese; every value other than 2052 counts as English.
int GetLanguageId();
void SetLanguageId(int languageId);

// Loads the library of `languageId` (language/chinese.so for 2052, english.so else) in place of
// the one in force. Returns 0, or the error number of the failed load (then none is in force).
int LoadLangLibrary(int languageId);
// Frees the library in force; false when none was held or the loader refused.
bool FreeLangLibrary();
// The library in force (owned or borrowed), null when none.
LangModule GetLangLibrary();
bool LangLibraryLoaded();
// A plug-in uses the handle its form export received; the caller keeps owning it (null: none).
void UseLangLibrary(LangModule handle);

// The text `id` of the client's id space from the library in force, at most 4095 bytes; when
// no library is in force or it lacks the id, the built-in English text of that id ("" when
// there is none either).
std::string LoadLangString(unsigned id);

// Text `id` used as a printf format whose conversions are `expected` (for example "%s%d"); a
// translation whose conversions differ is replaced by the built-in English text.
std::string LoadLangFormat(unsigned id, const char* expected, ...)
    __attribute__((format(printf, 2, 3)));
