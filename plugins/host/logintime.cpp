#include "plugins/host/logintime.h"

#include <QDateTime>
#include <QLocale>
#include <ctime>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"

namespace {

QLocale languageLocale() {
  if (GetLanguageId() == 2052) return QLocale(QLocale::Chinese, QLocale::China);
  const QLocale system = QLocale::system();
  return system.language() == QLocale::Chinese ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
}

// The locale's long time (seconds shown) without its time zone: the client shows local times, and
// a zone name such as "UTC" would stand in the middle of a Chinese date and time.
QString longTime(const QLocale& locale, const QTime& time) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString kept;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == 't') continue;
    kept += c;
  }
  return locale.toString(time, kept.simplified());
}

std::string dateTimeText(const QDateTime& at) {
  const QLocale locale = languageLocale();
  return (locale.toString(at.date(), QLocale::ShortFormat) + " " + longTime(locale, at.time())).toStdString();
}

}  // namespace

std::string LoginTimeText() { return dateTimeText(QDateTime::currentDateTime()); }

std::string LoginTimeText(long long seconds) { return dateTimeText(QDateTime::fromSecsSinceEpoch(seconds)); }

void StampLoginTime(PluginContext& context) {
  const long long now = QDateTime::currentSecsSinceEpoch();
  context.SetLoginMoment(now);
  context.loginTime = LoginTimeText(now);
}

std::string DateTimeToStr(const QDateTime& value) {
  const QLocale locale = languageLocale();
  QString text = locale.toString(value.date(), QLocale::ShortFormat);
  if (value.time() != QTime(0, 0)) text += " " + longTime(locale, value.time());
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
