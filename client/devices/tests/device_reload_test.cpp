// What the device map keeps when the import adds a device it may already hold.
#include "client/devices/device_reload.h"

#include <gtest/gtest.h>

namespace {

// The OUI and serial number are fixed, so devices built here share one map key whatever their id
// or address.
DeviceData device(int id, const std::string& ip) {
  DeviceData d;
  d.id = id;
  d.oui = "0A0B0C";
  d.serialNumber = "IMPORTED-1";
  d.ipAddress = ip;
  return d;
}

}  // namespace

TEST(ImportedDevice, APushThatCameFirstStaysAndAnEarlierDeviceOfTheKeyGivesWay) {
  struct Case {
    const char* name;
    bool held;
    int heldId;
    int expectedId;
    const char* expectedIp;
  };
  const Case cases[] = {
      {"not held: taken", false, 0, 7, ""},
      {"a push of this device came first: it stays", true, 7, 7, "198.51.100.7"},
      {"a device of the key deleted since: gives way", true, 3, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceMap held;
    if (c.held) held.emplace(MakeDeviceKey(device(c.heldId, "")), device(c.heldId, "198.51.100.7"));
    StoreImportedDevice(held, device(7, ""));
    ASSERT_EQ(held.size(), 1u);
    const DeviceData& kept = held.begin()->second;
    EXPECT_EQ(kept.id, c.expectedId);
    EXPECT_EQ(kept.ipAddress, c.expectedIp);
  }
}
