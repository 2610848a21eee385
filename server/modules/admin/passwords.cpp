#include "server/modules/admin/passwords.h"

#include "platform/toolbelt/passwordencode.h"

namespace admin {

// The client encodes with the same definition (password change, lock screen).
std::string encodePassword(int algorithm, std::string_view password, unsigned short key) {
  return toolbelt::encodePassword(algorithm, password, key);
}

unsigned short passwordKeyOf(std::string_view keyText) { return toolbelt::passwordKeyOf(keyText); }

bool passwordAccepted(int algorithm, std::string_view keyText, std::string_view stored, std::string_view sent) {
  if (stored.empty()) return false;
  if (sent == stored) return true;
  return encodePassword(algorithm, sent, passwordKeyOf(keyText)) == stored;
}

}  // namespace admin
