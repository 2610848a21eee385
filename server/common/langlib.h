#pragma once
// The language library of a server program (english.so or chinese.so in ../language beside the
// program's folder) and its texts by id. One library per process.
#include <string>

#include "platform/win32/dynlib.h"

// Loads ../language/chinese.so for 2052, else ../language/english.so, in place of the library
// held. Returns 0, or the error number of the failed load (the caller then goes on with
// language 1033 and no library).
int LoadLangLibrary(int languageId);

// Frees the library; true when one was held and freed.
bool FreeLangLibrary();

// Whether a language library is loaded (windows keep their design texts when none is).
bool LangLibraryLoaded();

// The text with that id, read through a zero-filled 4096-byte buffer (so cut at 4095 bytes);
// empty when the library lacks it or no library is loaded.
std::string LoadLangString(unsigned id);

// The text with that id used as a printf format. `expected` gives the conversions of the
// arguments that follow ("%d%d%d%d%d"), which the compiler checks against them; a translation
// whose conversions differ is replaced by the built-in English text, so a faulty language
// library never makes the program read arguments it did not pass. Empty when the text is.
std::string FormatLangString(unsigned id, const char* expected, ...)
    __attribute__((format(printf, 2, 3)));

// The library handle, null when none is loaded (for code that passes it on).
qarv::win32::HMODULE LangLibraryHandle();
