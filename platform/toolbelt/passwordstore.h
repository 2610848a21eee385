#pragma once
// Passwords in settings files, protected by a key of the machine.
//
// Stored form: "{P1}" and the Base64 text of a random 12-byte nonce, the AES-256-GCM ciphertext
// of the password and the 16-byte tag. "{" cannot begin a Base64 text, so every other value is
// the older form: the plain Base64 text of the password, still read (factory values and files of
// older installations hold it).
//
// The key is 32 random bytes in a file of mode 0600, created by the first write: the file named
// by the environment variable QARV_KEY_FILE when set, else <installation root>/conf/.machine.key,
// the installation root being the parent of the running program's folder. Reading never creates
// it. Nothing here logs a password, a key or a stored value.

#include <stddef.h>

#include "platform/toolbelt/ini.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest password a writer stores; a longer one is refused rather than cut, so that a password
// never silently becomes another one.
#define PASSWORD_STORE_MAX_PLAIN 57
// Longest password a reader gives back (the rest of a longer one is dropped).
#define PASSWORD_READ_MAX_PLAIN 79
// Size of an area that holds any stored form of a password of up to 57 characters, with its zero.
#define PASSWORD_STORED_SIZE 121

// The plain password of a stored value, zero-terminated in out (cut to outSize - 1); returns its
// length. The password ends at its first zero byte and after 79 characters. An empty or null
// value, a protected value whose key file is missing or that does not decrypt (wrong key,
// changed text) give the empty password.
int password_from_stored(const char* stored, char* out, size_t outSize);
// The protected form of a zero-terminated password into out; returns its length, or -1 (out
// then holds the empty text) when the password is longer than 57 characters, out is too small,
// or the key file cannot be read or created.
int password_to_stored(const char* plain, char* out, size_t outSize);

// A password key of an open settings file: the plain password of its value, or of storedDefault
// (a stored form, e.g. a factory password) when the key is missing. Valid until ini_close.
const char* ini_get_password_value(ini_t ini, const char* section, const char* key, const char* storedDefault);
// Writes the protected form of plain under the key; 1 on success, 0 (nothing set) otherwise.
int ini_set_password_value(ini_t ini, const char* section, const char* key, const char* plain);
// As ini_get_password_value, for a key that older files held in the clear: a value that is not in
// the protected form is the password as it stands.
const char* ini_get_password_or_clear_value(ini_t ini, const char* section, const char* key);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <string_view>

namespace toolbelt {
// Path of the machine key file in use (see above).
std::string machineKeyPath();
std::string passwordFromStored(std::string_view stored);
// The same for keys that older files held in the clear: any value not in the protected form is
// taken as it stands.
std::string passwordFromStoredOrClear(std::string_view stored);
// The same, false for a protected value that does not decrypt (another machine's key, a missing key
// file, a changed text, a clear password that begins with the protected form's mark): such a value is
// no password at all, not even the empty one.
bool readPasswordFromStoredOrClear(std::string_view stored, std::string& plain);
// Whether a stored value is in the protected form.
bool isProtectedStored(std::string_view stored);
// Whether a stored value has the protected form's shape, its mark whole or damaged (blanks before it,
// another case, a brace lost, another mark in braces): such a value is never taken as a clear password.
bool inProtectedShape(std::string_view stored);
// False (stored untouched) when the password cannot be protected.
bool passwordToStored(std::string_view plain, std::string& stored);

// Secrets longer than a settings file's password, kept in database columns (a device's
// connection-request password, up to 256 bytes): the same protected form, the secret whole (zero
// bytes included). Their stored form takes at most kSecretStoredChars characters.
inline constexpr size_t kSecretStoreMaxPlain = 256;
inline constexpr size_t kSecretStoredChars = 4 + (12 + kSecretStoreMaxPlain + 16 + 2) / 3 * 4;
// False (stored untouched) when the secret is longer or cannot be protected.
bool secretToStored(std::string_view plain, std::string& stored);
// The secret of a stored value; a value not in the protected form is the secret as it stands
// (rows of older versions), one that does not decrypt gives the empty text.
std::string secretFromStoredOrClear(std::string_view stored);
// The same, but nothing for a protected value that does not decrypt: where such a value must never
// pass for a secret, the empty one included.
std::optional<std::string> secretFromStored(std::string_view stored);

// While one lives on a thread, the machine key is read from its file once, at its first use there,
// for every value protected or read back on that thread: for readers of many values (a list of
// devices), which would otherwise open the file for each. Scopes nest; the key is wiped at the end
// of the outermost.
class MachineKeyScope {
 public:
  MachineKeyScope();
  ~MachineKeyScope();
  MachineKeyScope(const MachineKeyScope&) = delete;
  MachineKeyScope& operator=(const MachineKeyScope&) = delete;
};
}  // namespace toolbelt
#endif
