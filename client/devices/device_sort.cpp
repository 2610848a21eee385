/*
 * Maps a sort code to a comparison function and sorts device rows with it. The two templates
 * produce one ascending and one descending rule for a record member, and kColumns lists these
 * pairs by column index, so the order of its entries has to match the columns on screen.
 */
#include "client/devices/device_sort.h"

#include <algorithm>
#include <string>

namespace {

// std::string compares its bytes as unsigned char, which is the order the list wants.
template <auto Member>
bool ascending(const DeviceData& a, const DeviceData& b) {
  return a.*Member < b.*Member;
}

// The operands are swapped instead of the result being negated, so equal keys give false both
// ways, as std::sort requires.
template <auto Member>
bool descending(const DeviceData& a, const DeviceData& b) {
  return b.*Member < a.*Member;
}

constexpr int kDescending = 256;

struct Column {
  DeviceLess up, down;
};

// By column index, as the list shows its columns.
constexpr Column kColumns[] = {
    {ascending<&DeviceData::id>, descending<&DeviceData::id>},
    {ascending<&DeviceData::deviceName>, descending<&DeviceData::deviceName>},
    {ascending<&DeviceData::oui>, descending<&DeviceData::oui>},
    {ascending<&DeviceData::serialNumber>, descending<&DeviceData::serialNumber>},
    {ascending<&DeviceData::ipAddress>, descending<&DeviceData::ipAddress>},
    {ascending<&DeviceData::manufacturer>, descending<&DeviceData::manufacturer>},
    {ascending<&DeviceData::softwareVersion>, descending<&DeviceData::softwareVersion>},
    {ascending<&DeviceData::firstOnlineTime>, descending<&DeviceData::firstOnlineTime>},
    {ascending<&DeviceData::groupId>, descending<&DeviceData::groupId>},
    {ascending<&DeviceData::status>, descending<&DeviceData::status>},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

}  // namespace

DeviceLess DeviceSortRule(int sortCode) {
  bool down = sortCode >= kDescending;
  int column = down ? sortCode - kDescending : sortCode;
  // Code 259 becomes column 3 descending, the serial number; codes 10 to 255, negative ones and
  // those from 266 up have no rule.
  if (column < 0 || column >= kColumnCount) return nullptr;
  return down ? kColumns[column].down : kColumns[column].up;
}

void SortDevices(std::vector<DeviceData>& rows, int sortCode) {
  if (DeviceLess rule = DeviceSortRule(sortCode)) std::sort(rows.begin(), rows.end(), rule);
}
