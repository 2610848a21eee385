#pragma once
// The columns of a device row, declared once for every reader and writer of t_device.

#include <optional>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/modules/inventory/device.h"

namespace inventory {

// Select list of a whole device, in the order readDeviceRow takes it.
extern const char* const kDeviceColumns;
constexpr int kDeviceColumnCount = 26;

// Fills the device from the current row, columns from `first` in kDeviceColumns order.
void readDeviceRow(DbConnection* conn, TDevice& device, int first = 1);

// Cuts every text to its column (on a character boundary) before it is stored.
void fitDeviceTexts(TDevice& device);
// True when updateSeen stores all that updateDevice would change of the record as read: every column but
// the time of the last Inform and the status holds what was read, and a password is stored protected (one
// kept in the clear from before is protected by the whole update).
bool updateSeenSuffices(const TDevice& asRead, const TDevice& device);

// The connection-request password as t_device keeps it (protected under the machine key); false when
// it cannot be protected. Every writer of the column stores this form.
bool storedDevicePassword(const std::string& password, std::string& stored);
// The password of a stored value; older rows hold it in the clear and read as they stand, and so
// does a protected value that does not decrypt (written back unchanged, nothing is lost).
std::string devicePasswordOf(const std::string& stored);
// What an Inform's insert or update stores as the device's password: storedDevicePassword's form, or
// nothing when the machine key cannot protect it (named in the log, an hour apart at most).
std::optional<std::string> passwordColumnOf(const TDevice& device);
// The password a CPE is sent with its connection request: nothing for a protected value that does not
// decrypt (another machine's key, an unreadable key file), which is named in the log once a day per device.
std::optional<std::string> devicePasswordToSend(int deviceId, const std::string& stored);

}  // namespace inventory
