#pragma once
// How the software dialogs name an image's type: the module keeps 0, 1 and 2 for ".txt", ".exe"
// and ".bin" files and -1 for any other.
#include <QString>

namespace qarv::provision {

// ".txt", ".exe", ".bin"; the empty text for any other type.
QString SoftwareTypeText(int type);
// The type of an extension with its dot: exactly ".txt"/".TXT" 0, ".exe"/".EXE" 1, ".bin"/".BIN"
// 2; anything else (".Bin", "") -1.
int SoftwareTypeFromExt(const QString& extension);
// The extension of a file name with its dot, "" when the name has none.
QString FileExtension(const QString& fileName);
// Seconds since 1970 as a local date-time text ("2026-12-18 09:30:00").
QString LocalTimeText(int seconds);

}  // namespace qarv::provision
