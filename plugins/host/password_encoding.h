#pragma once
// Encodes what an operator types the way the administration module stores passwords, under the
// session's password algorithm: the password form sends both texts encoded, the lock screen
// compares the typed text encoded with the session password.
// Easy to get wrong: algorithm 0 uses the key of the login (the key text that the login reply
// gave), not a fixed one; an empty or unusable key text means the installation's default key.
#include <string>

// The encoded text: 0 `encrypt` with the key of `keyText`, 1 Base64, 2 MD5 as upper-case hex;
// empty for any other algorithm. At most 50 characters.
std::string encodePassword(int algorithm, const std::string& password, const std::string& keyText = "");
