#include "plugins/host/logintime.h"

#include <QDateTime>
#include <QLocale>
#include <ctime>

std::string LoginTimeText() {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale = QLocale::system();
  return (locale.toString(now.date(), QLocale::ShortFormat) + " " + locale.toString(now.time(), QLocale::LongFormat))
      .toStdString();
}

std::string DateTimeToStr(const QDateTime& value) {
  const QLocale locale = QLocale::system();
  QString text = locale.toString(value.date(), QLocale::ShortFormat);
  if (value.time() != QTime(0, 0)) text += " " + locale.toString(value.time(), QLocale::LongFormat);
  return text.toStdString();
}

long long DateTimeToTime(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  std::tm parts{};
  parts.tm_year = d.year() - 1900;
  parts.tm_mon = d.month() - 1;
  parts.tm_mday = d.day();
  parts.tm_hour = t.hour();
  parts.tm_min = t.minute();
  parts.tm_sec = t.second();
  parts.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&parts));
}
