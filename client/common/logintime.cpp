/*
 * Builds the text from one reading of the clock, so date and time agree even at midnight.
 */
#include "client/common/logintime.h"

#include <QDateTime>
#include <QLocale>

std::string LoginTimeText() {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale = QLocale::system();
  return (locale.toString(now.date(), QLocale::ShortFormat) + " " + locale.toString(now.time(), QLocale::LongFormat))
      .toStdString();
}
