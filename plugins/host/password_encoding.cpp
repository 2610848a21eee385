#include "plugins/host/password_encoding.h"

#include "platform/toolbelt/passwordencode.h"

std::string encodePassword(int algorithm, const std::string& password, const std::string& keyText) {
  return toolbelt::encodePassword(algorithm, password, toolbelt::passwordKeyOf(keyText));
}
