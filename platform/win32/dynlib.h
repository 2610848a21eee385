#pragma once
// Dynamic libraries loaded by path, their exports found by name and the libraries freed, over
// dlopen/dlsym/dlclose, with a per-thread error number.
#include <string>

namespace qarv::win32 {

using HMODULE = void*;
using FARPROC = void*;

// Loads the shared library at `path` (symbols resolved at once, kept local). Null on failure,
// with GetLastError() giving ENOENT for a missing file, EACCES when it cannot be read, or
// ENOEXEC when it is no loadable library.
HMODULE LoadLibraryA(const char* path);

// The address of an exported symbol; null (GetLastError() ENOENT) when the library lacks it.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Releases a library; false for a null handle or when the loader refuses.
bool FreeLibrary(HMODULE module);

// The error number of this thread's last failed call of this library.
int GetLastError();
void SetLastError(int error);

// The loader's text for this thread's last failed LoadLibraryA (empty when none).
std::string LastLoadErrorText();

}  // namespace qarv::win32
