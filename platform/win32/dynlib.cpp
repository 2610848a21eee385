#include "platform/win32/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qarv::win32 {

namespace {
thread_local int lastError = 0;
thread_local std::string lastLoadError;
}  // namespace

int GetLastError() { return lastError; }
void SetLastError(int error) { lastError = error; }
std::string LastLoadErrorText() { return lastLoadError; }

HMODULE LoadLibraryA(const char* path) {
  lastLoadError.clear();
  struct stat st {};
  if (!path || !*path) {
    SetLastError(EINVAL);
    return nullptr;
  }
  // dlopen reports no error number; the file test gives the usual ones.
  if (stat(path, &st) != 0) {
    SetLastError(errno ? errno : ENOENT);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ENOEXEC);
    return nullptr;
  }
  if (access(path, R_OK) != 0) {
    SetLastError(EACCES);
    return nullptr;
  }
  HMODULE h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    lastLoadError = why ? why : "";
    SetLastError(ENOEXEC);
    return nullptr;
  }
  return h;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    SetLastError(EINVAL);
    return nullptr;
  }
  dlerror();
  FARPROC p = dlsym(module, name);
  // dlsym also searches the libraries the module depends on; an export is the module's own.
  link_map* map = nullptr;
  Dl_info where{};
  if (p && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0] &&
      dladdr(reinterpret_cast<void*>(p), &where) != 0 && where.dli_fbase != reinterpret_cast<void*>(map->l_addr))
    p = nullptr;
  if (!p) SetLastError(ENOENT);
  return p;
}

bool FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(EINVAL);
    return false;
  }
  if (dlclose(module) != 0) {
    SetLastError(EINVAL);
    return false;
  }
  return true;
}

}  // namespace qarv::win32
