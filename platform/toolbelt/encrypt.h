#pragma once
// Password transform of password algorithm 0: a one-way keyed digest of the password.
//
// The system only compares encoded passwords (the administration module stores them, the lock
// screen and the password form encode what was typed), so nothing ever needs the password back;
// the transform is PBKDF2-HMAC-SHA256 (10000 rounds) of the password with a salt made from the
// 16-bit password key, written as 44 characters of Base64. The result depends only on the text
// and the key, holds no zero byte and is printable.

#ifdef __cplusplus
extern "C" {
#endif

// Default of the installation's password-key setting.
#define TOOLBELT_DEFAULT_PASSWORD_KEY 40768

// Encodes length bytes of text with key into out: at most outSize - 1 characters (44 when out is
// large enough; the callers pass 50) and a terminating zero. Returns the number of characters
// written, or -1 (with the empty text when outSize > 0) for a null out, outSize 0, a negative
// length or a failure of the digest.
int encrypt(const char* text, int length, unsigned short key, char* out, int outSize);

#ifdef __cplusplus
}
#endif
