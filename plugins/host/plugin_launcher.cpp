#include "plugins/host/plugin_launcher.h"

#include <cstdlib>

#include "platform/toolbelt/log.h"
#include "platform/win32/dynlib.h"
#include "platform/win32/paths.h"

namespace win32 = qarv::win32;

std::string PluginFolder() {
  const char* env = std::getenv("QARV_PLUGIN_DIR");
  if (env && *env) return env;
  return win32::programFolder();
}

int LaunchPluginForm(const std::string& library, const std::string& exportName, void* langLibrary,
                     void* application, void* context) {
  // Only a plain file name: the library always comes from the program's own folder.
  if (library.empty() || library.find('/') != std::string::npos || library == "." ||
      library == "..") {
    qarv_log(3, 0, "client", "Plug-in library name \"%s\" refused", library.c_str());
    return kPluginLibraryMissing;
  }
  const std::string path = PluginFolder() + "/" + library;
  win32::HMODULE module = win32::LoadLibraryA(path.c_str());
  if (!module) {
    qarv_log(3, 0, "client", "Plug-in library %s not loaded: %s", path.c_str(),
             win32::LastLoadErrorText().c_str());
    return kPluginLibraryMissing;
  }
  auto entry = reinterpret_cast<PluginFormExport>(win32::GetProcAddress(module, exportName.c_str()));
  if (!entry) {
    qarv_log(3, 0, "client", "Plug-in library %s has no export %s", path.c_str(),
             exportName.c_str());
    win32::FreeLibrary(module);
    return kPluginExportMissing;
  }
  int result = entry(langLibrary, application, context);
  win32::FreeLibrary(module);
  return result;
}
