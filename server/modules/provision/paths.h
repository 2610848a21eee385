#pragma once
// Stored paths of templates and software images, and the file names built from them.
//
// Rows keep paths with "|" between folders, relative to the installation's bin/ folder:
// "..|configtemplate|Plan.cfg". Files are reached through filePathOf, which turns the stored form
// into a file path and puts the installation root (default "..") in place of the leading "..".

#include <string>
#include <string_view>

namespace provision {

inline constexpr const char* kTemplateFolder = "configtemplate";
inline constexpr const char* kSoftwareFolder = "softwarelibrary";

// The installation root as seen from the working directory; ".." unless set (tests use a temp tree).
void setInstallRoot(const std::string& root);
std::string installRoot();

// A name that may become a file name in a library folder: not empty, not ".", and free of "/", "\",
// "|", ".." and control characters.
bool isSafeFileName(std::string_view name);

// "..|<folder>|<fileName>".
std::string storedPathOf(const char* folder, std::string_view fileName);

// The file path of a stored path in the form that storedPathOf makes, for the given folder, with a
// safe file name; false (path untouched) for anything else, so no stored text leads outside it.
bool libraryFilePath(const std::string& storedDir, const char* folder, std::string& path);

// Removes what uploads cut off by the end of the process left in the library folders (the temporary
// "<name>.part-XXXXXX" files of StagedFile); call at start, before any upload can run. The count removed.
int removeUnfinishedUploads();

// Whether the file of a stored path is there (a regular file): a row whose upload never finished has none.
bool libraryFileExists(const std::string& storedDir, const char* folder);

}  // namespace provision

// Stored path to file path: every "|" becomes "//"; a path without "|" stays as it is; an empty
// path leaves `result` unchanged. Appends to `result`.
void parseDir(const std::string& storedDir, std::string& result);
