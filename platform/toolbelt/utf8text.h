#pragma once
// UTF-8 text measured and cut the way the database measures it: a utf8mb4 column of n holds n
// characters, whatever their bytes. Every cut keeps whole characters, so a cut text is still valid
// UTF-8 and the database never refuses it for a split character. A byte that starts no valid
// character counts as one character and is kept as '?' by the cuts.
//   if (toolbelt::utf8Chars(serial) > 64) refuse();      // the check and the column agree
//   row.text = toolbelt::cutChars(faultString, 255);     // fits a VARCHAR(255)
//   wire.name = toolbelt::cutBytes(name, 32);            // a field bounded in bytes
#include <cstddef>
#include <string>
#include <string_view>

namespace toolbelt {

// Length of the valid UTF-8 character at the start of `s` and its code point, 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are none; `cp` is then left as it was).
size_t utf8Decode(std::string_view s, char32_t& cp);
// Whether `cp` is a character UTF-8 can carry: at most U+10FFFF and no surrogate (U+D800-U+DFFF).
bool isScalarValue(char32_t cp);
// The character a UTF-16 surrogate pair stands for; 0 when `high` and `low` are not such a pair.
char32_t fromSurrogatePair(char32_t high, char32_t low);
// Appends code point `cp` in UTF-8. One UTF-8 cannot carry (a surrogate, or past U+10FFFF) is written
// as U+FFFD, and the result is false: the text written is valid UTF-8 in every case.
bool appendUtf8(std::string& out, char32_t cp);
// Length of the valid UTF-8 character at the start of `s`, 0 when there is none.
size_t utf8CharLength(std::string_view s);
// Characters in `s`.
size_t utf8Chars(std::string_view s);
// True when `s` is valid UTF-8 throughout.
bool isUtf8(std::string_view s);
// At most `maxChars` characters of `s`.
std::string cutChars(std::string_view s, size_t maxChars);
// At most `maxBytes` bytes of `s`, never ending inside a character.
std::string cutBytes(std::string_view s, size_t maxBytes);

}  // namespace toolbelt
