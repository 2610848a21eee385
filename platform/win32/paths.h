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

// <root>/<name>: a folder of the installation ("tmp", "configtemplate", ...), whatever the working
// directory. The root is the parent of the program's folder, or $QARV_INSTALL_ROOT when set (a
// test whose program file lies outside an installation tree).
std::string installFolder(const std::string& name);

}  // namespace qarv::win32
