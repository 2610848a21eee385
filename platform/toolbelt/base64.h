#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding).

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Characters of the Base64 text of n bytes (without the terminating zero).
size_t base64_encoded_length(size_t n);

// Writes the Base64 text of the bytes and a terminating zero; returns its length. When text and
// zero do not fit into outSize, writes the empty text (if outSize > 0) and returns -1.
int base64_encode_bounded(const void* data, size_t length, char* out, size_t outSize);
// Decodes text into at most outSize bytes (no terminator is added); blanks and line breaks are
// skipped, the padding is optional. Returns the number of bytes written, or -1 when the text
// holds a character that is no Base64 or more bytes than fit: out then holds the bytes decoded
// before that point.
int base64_decode_bounded(const char* text, void* out, size_t outSize);

// The settings-file and password-form shapes. Encode: the Base64 text of the zero-terminated text
// into a zero-filled area of 50 bytes; a text whose encoding needs more than 49 characters (more
// than 36 bytes) gives the empty text and -1. Decode: into a zero-filled area of 80 bytes, at most
// 79 decoded bytes and always a zero after them; the text is taken up to its first zero byte.
// Both return what the bounded forms return and never write past those 50 and 80 bytes.
int base64_encode_string(const char* text, char* out);
int base64_decode_string(const char* text, char* out);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <string_view>

namespace toolbelt {
std::string base64Encode(std::string_view bytes);
// Nothing for text that is not Base64.
std::optional<std::string> base64Decode(std::string_view text);
}  // namespace toolbelt
#endif
