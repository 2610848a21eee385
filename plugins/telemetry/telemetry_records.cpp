/*
 * Turns item types, statuses and devices into display text through the language library; a code is
 * added to its base id, so item type 5 reads text 55109.
 */
#include "plugins/telemetry/telemetry_records.h"

#include "plugins/host/langtext.h"

namespace qarv::telemetry {

namespace telemetry {

std::string itemTypeText(int itemType) {
  if (itemType < 0 || itemType >= kItemTypeCount) return "?";
  return LoadLangString(static_cast<unsigned>(kItemTypeTextBase + itemType));
}

std::string deviceTitle(const DataStatDevice& m) {
  // All four arguments are strings, so the compiler cannot notice a swapped order.
  return LoadLangFormat(kDeviceTitleText, "%s%s%s%s", m.oui.c_str(), m.serialNumber.c_str(), m.ipAddress.c_str(),
                        m.productClass.c_str());
}

std::string statusText(int status) {
  if (status != kStatusActive && status != kStatusSuspended) return "?";
  return LoadLangString(static_cast<unsigned>(kStatusTextBase + status));
}

}  // namespace telemetry

}  // namespace qarv::telemetry
