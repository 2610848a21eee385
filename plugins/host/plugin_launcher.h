#pragma once
// Opening a plug-in library's form: the library is loaded by absolute path from the program's
// folder (bin/), never through a search path, and its form export is called with the language
// library, the application and the context, unchanged.
#include <string>

class QWidget;

// Every form export: shows its form modally and returns 1 when it ended with OK, else 0 (0 too
// when something was thrown inside; the plug-in shows it itself). Exports are extern "C".
using PluginFormExport = int (*)(void* langLibrary, void* application, void* context);

inline constexpr int kPluginLibraryMissing = -1;
inline constexpr int kPluginExportMissing = -2;

// Loads <program folder>/`library` (a plain file name such as "admin_gui.so"), calls
// `exportName` and releases the library. Returns the export's result, kPluginLibraryMissing
// when the library cannot be loaded (or `library` is not a plain file name), or
// kPluginExportMissing when it has no such export; both failures are logged with the loader's
// reason. GUI thread; blocks while the form is open.
int LaunchPluginForm(const std::string& library, const std::string& exportName, void* langLibrary,
                     void* application, void* context);

// The folder the plug-in libraries are loaded from: the program's folder, or $QARV_PLUGIN_DIR
// when set (tests).
std::string PluginFolder();
