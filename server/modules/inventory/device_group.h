#pragma once
// Device groups (t_device_group): a tree under the client's root (parent -2). A device's GROUPID is a
// group's id, or -1 for no group.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

constexpr int kRootGroupId = -2;
constexpr int kNoGroupId = -1;

struct DeviceGroup {
  int id = 0;
  int parentId = kRootGroupId;
  std::string name;
  std::string description;
  int level = 0;  // 0 under the root, the parent's level + 1 below a group
};

// Adds the group under its parent (the root or an existing group) and sets id and level: 1; -1 when a
// group has the name; 0 when the parent does not exist or the insert fails.
int addDeviceGroup(DbConnection* conn, DeviceGroup& group);
// Renames the group and sets its description: 1; -1 when another group has the name; 0 when not found.
int modifyDeviceGroup(DbConnection* conn, int id, const std::string& name, const std::string& description);
// Deletes a group without child groups and moves its devices to no group: 1; 0 when it is not found,
// still has child groups, or the delete fails.
int deleteDeviceGroup(DbConnection* conn, int id);
// The group of `id`: 1 found, 0 not found or failed.
int queryDeviceGroup(DbConnection* conn, int id, DeviceGroup& group);
// Every group, each parent before its children (depth first, siblings by id); groups whose parent is
// missing come last. 1; 0 on failure.
int queryAllDeviceGroup(DbConnection* conn, std::vector<DeviceGroup>& groups);
// Whether a device may be in the group: -1 (no group) or an existing group. -2 is the client's root of
// all devices, never a device's own group.
bool isValidGroupId(DbConnection* conn, int id);
