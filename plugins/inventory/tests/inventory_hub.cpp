/*
 * Fills the hub's database and opens sessions for the inventory tests. Operators and devices are
 * written straight into its tables with SQL, while a login goes through the client's own request
 * to the hub's port. An operator therefore has to be added before it can log in.
 */
#include "plugins/inventory/tests/inventory_hub.h"

#include <gtest/gtest.h>

#include "platform/toolbelt/base64.h"
#include "plugins/admin/admin_requests.h"

namespace inventory_test {

void InventoryHub::addOperator(const std::string& login, const std::string& password,
                               const std::vector<std::string>& withheld) {
  db().exec("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES ('" + login + "', '" + login +
           "', 1, '" + toolbelt::base64Encode(password) + "')");
  std::string except;
  // Withholding DEV_DEL adds " AND r.RIGHTID <> 'DEV_DEL'" to the query below, which otherwise
  // gives the operator one row for each distinct default right.
  for (const auto& r : withheld) except += " AND r.RIGHTID <> '" + r + "'";
  db().exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, r.RIGHTID FROM t_operator o, "
           "(SELECT DISTINCT RIGHTID FROM t_default_authority) r WHERE o.LOGINNAME = '" + login + "'" + except);
}

int InventoryHub::logIn(const std::string& login, const std::string& password, int listenPort) {
  LoginSession session;
  return loginRequest(kHubHost, port(), login, password, listenPort, session);
}

int InventoryHub::addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name) {
  db().exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, GROUPID) VALUES ('" + name + "', '" + oui + "', '" +
           serial + "', -1)");
  // The id is looked up by OUI and serial number, so that pair must be unique in the table.
  return std::stoi(db().scalar("SELECT ID FROM t_device WHERE OUI='" + oui + "' AND SERIALNUMBER='" + serial + "'"));
}

}  // namespace inventory_test
