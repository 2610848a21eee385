#include "plugins/provision/text_helpers.h"

#include <ctime>

namespace qarv::provision {

std::string eraseAll(std::string& text, const std::string& pattern) {
  // An empty pattern would be found for ever.
  if (pattern.empty()) return text;
  for (std::size_t at; (at = text.find(pattern)) != std::string::npos;) text.erase(at, pattern.size());
  return text;
}

QDateTime TimeToDateTime(int seconds) {
  const std::time_t t = seconds;
  std::tm local{};
  localtime_r(&t, &local);
  return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                   QTime(local.tm_hour, local.tm_min, local.tm_sec, 0));
}

}  // namespace qarv::provision
