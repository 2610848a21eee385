#pragma once
// Device types (t_device_type): a product class with its OUI, manufacturer, series and description.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class TDeviceType {
 public:
  int id = 0;
  std::string name;  // the product class
  std::string OUI;
  std::string manufacturer;
  std::string series;
  std::string description;

  // Adds a type of an unknown name and sets id: 1; -1 when the name is known (the stored type stays);
  // 0 on failure.
  int addDeviceType(DbConnection* conn);
  // Stores the type with this id: 1; -1 when another type has the name; 0 when not found or failed.
  int modifyDeviceType(DbConnection* conn);

  // 1 when the type of that name was deleted; 0 when none has it or the delete failed.
  static int deleteDeviceType(DbConnection* conn, const std::string& name);
  // Every type in id order: 1; 0 on failure.
  static int queryAllDeviceType(DbConnection* conn, std::vector<TDeviceType>& list);
};
