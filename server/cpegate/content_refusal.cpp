#include "server/cpegate/content_refusal.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/utf8text.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr size_t kOuiDigits = 6;
// string(64) of SerialNumber, ProductClass and Manufacturer; the columns that keep them hold 64
// characters (utf8mb4), so every identity the bound lets through is stored whole.
constexpr size_t kTextChars = 64;
constexpr size_t kLoggedChars = 80;

// The first n characters, with "..." when cut.
std::string firstChars(const std::string& s, size_t n) {
  return toolbelt::utf8Chars(s) > n ? toolbelt::cutChars(s, n) + "..." : s;
}

}  // namespace

std::string deviceIdRefusal(const device_id_struct& id) {
  const std::string oui = cwmp_string(id.OUI), serial = cwmp_string(id.SerialNumber);
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (oui.size() != kOuiDigits || !std::all_of(oui.begin(), oui.end(), hex))
    return "OUI \"" + firstChars(oui, kLoggedChars) + "\" is not six hexadecimal digits";
  if (serial.empty()) return "empty SerialNumber";
  const struct {
    const char* name;
    const cwmp_text& text;
  } bounded[] = {
      {"SerialNumber", id.SerialNumber}, {"ProductClass", id.ProductClass}, {"Manufacturer", id.Manufacturer}};
  for (const auto& b : bounded) {
    const size_t n = toolbelt::utf8Chars(cwmp_string(b.text));
    if (n > kTextChars) return std::string(b.name) + " of " + std::to_string(n) + " characters, over 64";
  }
  return {};
}

std::string loggableDevice(const std::string& oui, const std::string& serial) {
  return firstChars(oui, kLoggedChars) + "-" + firstChars(serial, kLoggedChars);
}

void logContentRefused(const char* kind, const std::string& device, const std::string& peer, const std::string& why,
                       bool faulted) {
  static toolbelt::LogThrottle refusals(std::chrono::seconds(10));
  long count = 0;
  if (!refusals.pass(kind, &count)) return;
  const std::string more =
      count > 1 ? " (" + std::to_string(count - 1) + " more like it since the last such line)" : std::string();
  qarv_log(4, 7, kTag, "message of device %s from %s %s: %s%s", device.c_str(), peer.c_str(),
           faulted ? "refused with Fault 8003" : "not read", firstChars(why, 2 * kLoggedChars).c_str(), more.c_str());
}
