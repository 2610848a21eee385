#pragma once
// The columns of a device row, declared once for every reader and writer of t_device.

#include "platform/datavault/datavault.h"
#include "server/modules/inventory/device.h"

namespace inventory {

// Select list of a whole device, in the order readDeviceRow takes it.
extern const char* const kDeviceColumns;
constexpr int kDeviceColumnCount = 25;

// Fills the device from the current row, columns from `first` in kDeviceColumns order.
void readDeviceRow(DbConnection* conn, TDevice& device, int first = 1);

// Cuts every text to its column (on a character boundary) before it is stored.
void fitDeviceTexts(TDevice& device);

// The connection-request password as t_device keeps it (protected under the machine key); false when
// it cannot be protected. Every writer of the column stores this form.
bool storedDevicePassword(const std::string& password, std::string& stored);
// The password of a stored value; older rows hold it in the clear and read as they stand, and so
// does a protected value that does not decrypt (written back unchanged, nothing is lost).
std::string devicePasswordOf(const std::string& stored);

}  // namespace inventory
