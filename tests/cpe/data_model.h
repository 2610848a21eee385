#pragma once
// The small TR-098 data model that a test CPE answers from: parameters with types and values, and
// object tables whose instances AddObject and DeleteObject create and remove.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qarv::testcpe {

struct Parameter {
  std::string value;
  int type = 1;  // the codec's value types: 1 string, 2 int, 3 unsignedInt, 4 boolean, 5 dateTime, 6 base64
  bool writable = true;
  int notification = 0;  // 0 off, 1 passive, 2 active (3-6 the lightweight ones)
};

struct Identity {
  std::string manufacturer = "TestVendor";
  std::string oui = "00AABB";
  std::string productClass = "TestRouter";
  std::string serialNumber = "SN0001";
};

class DataModel {
 public:
  // InternetGatewayDevice with DeviceInfo, ManagementServer, one WAN IP connection, a table of PPP
  // connections, four LAN Ethernet ports and IPPingDiagnostics.
  static DataModel tr098(const Identity& id);
  // Device (TR-181) with DeviceInfo, ManagementServer, one IP interface and IP.Diagnostics.IPPing.
  static DataModel tr181(const Identity& id);
  // The root object with its trailing ".".
  const std::string& root() const { return root_; }

  // A value set keeps the parameter's notification.
  void set(const std::string& name, const std::string& value, int type = 1, bool writable = true);
  // The notification of a name, or of every parameter under a path ending in "."; false when none is there.
  bool setNotification(const std::string& nameOrPath, int notification);
  std::optional<Parameter> get(const std::string& name) const;
  std::string value(const std::string& name) const;
  bool has(const std::string& name) const { return params_.count(name) != 0; }
  // A name, or every parameter under a path that ends in ".".
  std::vector<std::pair<std::string, Parameter>> select(const std::string& nameOrPath) const;
  // Names under the path: all of them, or (nextLevel) the next level only (objects end in ".").
  std::vector<std::pair<std::string, bool>> names(const std::string& path, bool nextLevel) const;

  // A table "X.Y." whose instances get the leaves (name, type, default value).
  void defineTable(const std::string& table, std::vector<std::pair<std::string, Parameter>> leaves);
  // The new instance number; 0 when the name is not a table.
  unsigned addObject(const std::string& table);
  // Removes the instance "X.Y.N."; false when it does not exist.
  bool deleteObject(const std::string& instance);

 private:
  std::string root_ = "InternetGatewayDevice.";
  std::map<std::string, Parameter> params_;
  struct Table {
    std::vector<std::pair<std::string, Parameter>> leaves;
    unsigned next = 1;
  };
  std::map<std::string, Table> tables_;
};

}  // namespace qarv::testcpe
