/*
 * Checks SortDevices by the order it leaves: each test builds rows, sorts them by a numeric code
 * and compares the row labels, joined by commas, with one expected string. Codes 0 to 9 each sort
 * ascending by one member, and the same code plus 256 sorts descending. The cases also cover codes
 * outside these ranges, byte-wise text order, and the values that stand for never online and no
 * group.
 */
#include "client/devices/device_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DeviceData withName(const std::string& name) {
  DeviceData d;
  d.deviceName = name;
  return d;
}

// Takes the rows by value, so the caller's vector keeps its order and can be sorted again by
// another code. The comma depends on `out` being non-empty: a first row with an empty label would
// leave no trace in the result.
std::string order(std::vector<DeviceData> rows, int sortCode, std::string (*label)(const DeviceData&)) {
  SortDevices(rows, sortCode);
  std::string out;
  for (const auto& d : rows) out += (out.empty() ? "" : ",") + label(d);
  return out;
}

// An empty name gets a visible label, since order() would otherwise drop it when it sorts first.
std::string nameOf(const DeviceData& d) { return d.deviceName.empty() ? "(empty)" : d.deviceName; }
std::string ipOf(const DeviceData& d) { return d.ipAddress; }
std::string serialOf(const DeviceData& d) { return d.serialNumber; }

TEST(DeviceSort, TextColumnsCompareUnsignedBytes) {
  auto names = [](std::vector<std::string> list) {
    std::vector<DeviceData> rows;
    for (auto& n : list) rows.push_back(withName(n));
    return rows;
  };
  auto ips = [](std::vector<std::string> list) {
    std::vector<DeviceData> rows;
    for (auto& ip : list) {
      DeviceData d;
      d.ipAddress = ip;
      rows.push_back(d);
    }
    return rows;
  };
  struct Case {
    std::vector<DeviceData> rows;
    int code;
    std::string (*label)(const DeviceData&);
    std::string expected;
  } cases[] = {
      {names({"B", "AB", "A"}), 1, nameOf, "A,AB,B"},
      {names({"A", "B", "AB"}), 257, nameOf, "B,AB,A"},
      {names({"a", "Z", "", "GW-1000"}), 1, nameOf, "(empty),GW-1000,Z,a"},
      {names({"\xc3\xa9t\xc3\xa9", "zulu"}), 1, nameOf, "zulu,\xc3\xa9t\xc3\xa9"},  // high bytes are large
      {ips({"10.0.0.9", "10.0.0.10"}), 4, ipOf, "10.0.0.10,10.0.0.9"},
      {ips({"10.0.0.10", "10.0.0.9"}), 260, ipOf, "10.0.0.9,10.0.0.10"},
      {names({"C", "A", "B"}), 999, nameOf, "C,A,B"},
      {names({"C", "A", "B"}), -1, nameOf, "C,A,B"},
      {names({"C", "A", "B"}), 266, nameOf, "C,A,B"},
      {names({"C", "A", "B"}), 10, nameOf, "C,A,B"},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.rows, c.code, c.label), c.expected) << "sort code " << c.code;
}

// Each code sorts by its own member: the member under test ranks the rows X0, X1, X2 and every
// other member ranks them the other way round, so a rule reading a wrong member is seen.
TEST(DeviceSort, EachCodeSortsByItsMember) {
  using Setter = void (*)(DeviceData&, int rank);
  // The index in this array is the sort code, so the entries must stay in code order. The ids
  // become -5, 5 and 15, which a comparison as text would put in another order.
  const Setter byColumn[] = {
      [](DeviceData& d, int r) { d.id = -5 + 10 * r; },
      [](DeviceData& d, int r) { d.deviceName = "n" + std::to_string(r); },
      [](DeviceData& d, int r) { d.oui = "00AAB" + std::string(1, static_cast<char>('B' + r)); },
      [](DeviceData& d, int r) { d.serialNumber = "X" + std::to_string(r); },
      [](DeviceData& d, int r) { d.ipAddress = "10.0.0." + std::to_string(r + 1); },
      [](DeviceData& d, int r) { d.manufacturer = "Example " + std::string(1, static_cast<char>('A' + r)); },
      [](DeviceData& d, int r) { d.softwareVersion = "V" + std::to_string(r); },
      [](DeviceData& d, int r) { d.firstOnlineTime = r * 1600000000 / 2; },
      [](DeviceData& d, int r) { d.groupId = r - 1; },
      [](DeviceData& d, int r) { d.status = r; },
  };
  for (int column = 0; column < 10; ++column) {
    std::vector<DeviceData> rows(3);
    std::vector<std::string> labels(3);
    const int ranks[] = {2, 0, 1};  // rows start out in the order X2, X0, X1
    for (int i = 0; i < 3; ++i) {
      for (int other = 0; other < 10; ++other)
        if (other != column) byColumn[other](rows[i], 2 - ranks[i]);
      byColumn[column](rows[i], ranks[i]);
      // No setter writes remarks, so the label stays with its row whichever member is sorted.
      rows[i].remarks = "X" + std::to_string(ranks[i]);
    }
    auto label = [](const DeviceData& d) { return d.remarks; };
    EXPECT_EQ(order(rows, column, label), "X0,X1,X2") << "sort code " << column;
    EXPECT_EQ(order(rows, column + 256, label), "X2,X1,X0") << "sort code " << column + 256;
  }
}

// The rows go in opposite to the expected order, so a sort that does nothing fails too. `never`
// keeps the default firstOnlineTime, which must rank below 1.
TEST(DeviceSort, NeverOnlineAndUngroupedGoFirst) {
  DeviceData never, seen, ungrouped, grouped;
  never.serialNumber = "never";
  seen.serialNumber = "seen";
  seen.firstOnlineTime = 1;
  ungrouped.serialNumber = "ungrouped";
  ungrouped.groupId = -1;
  grouped.serialNumber = "grouped";
  grouped.groupId = 0;
  EXPECT_EQ(order({seen, never}, 7, serialOf), "never,seen");
  EXPECT_EQ(order({never, seen}, 263, serialOf), "seen,never");
  EXPECT_EQ(order({grouped, ungrouped}, 8, serialOf), "ungrouped,grouped");
}

}  // namespace
