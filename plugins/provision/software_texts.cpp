#include "plugins/provision/software_texts.h"

#include "plugins/provision/text_helpers.h"

namespace qarv::provision {

QString SoftwareTypeText(int type) {
  switch (type) {
    case 0: return QStringLiteral(".txt");
    case 1: return QStringLiteral(".exe");
    case 2: return QStringLiteral(".bin");
    default: return {};
  }
}

int SoftwareTypeFromExt(const QString& extension) {
  if (extension == ".txt" || extension == ".TXT") return 0;
  if (extension == ".exe" || extension == ".EXE") return 1;
  if (extension == ".bin" || extension == ".BIN") return 2;
  return -1;
}

QString FileExtension(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf('.');
  return dot < 0 ? QString() : fileName.mid(dot);
}

QString LocalTimeText(int seconds) {
  return TimeToDateTime(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace qarv::provision
