#pragma once
// The printf conversions of a text: what arguments a text used as a format consumes.
#include <cstdint>
#include <string>
#include <vector>

namespace qarv::lang {

enum class ArgKind : std::uint8_t {
  Int,         // d i u o x X c, with hh, h or no length
  Long,        // l
  LongLong,    // ll
  IntMax,      // j
  Size,        // z
  PtrDiff,     // t
  Double,      // e E f F g G a A
  LongDouble,  // L with a floating conversion
  String,      // s
  Pointer,     // p
};

// The argument kinds that `text` consumes, in order. False for a text this system never
// formats: %n, positional (%1$s) or '*' widths, wide conversions, unknown or unfinished ones,
// widths or precisions of more than three digits.
bool printfArguments(const std::string& text, std::vector<ArgKind>& kinds);

// True when `text` can be formatted with the arguments that `expected` describes.
bool sameArguments(const std::string& text, const std::string& expected);

}  // namespace qarv::lang
