#pragma once
// Folders of the installation, found from the running program's own file so that they do not
// depend on the working directory. Programs live in <root>/bin.
#include <string>

namespace qarv::win32 {

// The folder of the running program file, without a trailing "/" ("/" for a program at the top).
std::string programFolder();

// <program folder>/../run, or $QARV_RUN_DIR when set: where windows that take messages from
// other programs register.
std::string runFolder();

// <program folder>/../language, or $QARV_LANGUAGE_DIR when set: the language libraries.
std::string languageFolder();

}  // namespace qarv::win32
