#pragma once
// The checks that the CPE authentication user dialogs apply before they send anything.
#include <QString>

namespace qarv::admin {

namespace cpe_user_fields {

inline constexpr int kUserNameChars = 30;
inline constexpr int kPasswordChars = 16;
// The shortest password, as for operators' passwords; the administration module holds it too.
inline constexpr int kPasswordShortest = 6;
// A description in bytes of UTF-8: what the module and the list's reader hold.
inline constexpr int kDescriptionBytes = 256;

// ASCII letters, digits, "-" and "_" only.
inline bool userNameAllowed(const QString& name) {
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
    if (!ok) return false;
  }
  return true;
}

// Printable ASCII (blank to "~") only.
inline bool passwordAllowed(const QString& password) {
  for (QChar c : password)
    if (c.unicode() < 32 || c.unicode() > 126) return false;
  return true;
}

// Long enough and within the field's length.
inline bool passwordLengthAllowed(const QString& password) {
  return password.size() >= kPasswordShortest && password.size() <= kPasswordChars;
}

}  // namespace cpe_user_fields

}  // namespace qarv::admin
