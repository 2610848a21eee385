/*
 * Turns a Range header into one byte span of a file and formats the matching Content-Range text.
 * The header is trimmed, its unit checked and its list split into views of the caller's string, so
 * nothing is copied. The single element left is then parsed as a suffix or a first-last pair and
 * clamped to the file's size. No state is kept between calls.
 */
#include "server/filedepot/byterange.h"

#include <limits>
#include <optional>
#include <vector>

namespace filedepot {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits; a number past 64 bits stays at the largest, which lies past any file.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, which would wrap. Once v is kMax it stays there,
    // though later characters must still be digits.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool startsWithBytesUnit(std::string_view s) {
  static constexpr std::string_view kUnit = "bytes=";
  if (s.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = s[i];
    // The unit matches in any letter case, so "Bytes=0-9" counts too.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

// The list's elements; empty ones (", ,") count for nothing, as in every HTTP list.
std::vector<std::string_view> elements(std::string_view list) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t comma = list.find(',');
    std::string_view e = trimmed(list.substr(0, comma));
    if (!e.empty()) out.push_back(e);
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

ByteRange byteRangeOf(const char* header, std::uint64_t size) {
  const ByteRange whole;
  ByteRange none;
  none.kind = ByteRange::Unsatisfiable;
  if (!header) return whole;
  const std::string_view value = trimmed(header);
  if (!startsWithBytesUnit(value)) return whole;
  const std::vector<std::string_view> specs = elements(value.substr(6));
  if (specs.size() != 1) return whole;
  const std::string_view spec = specs[0];
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  ByteRange part;
  part.kind = ByteRange::Part;
  if (dash == 0) {  // the last N bytes; more than the file: all of it
    const auto suffix = number(spec.substr(1));
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return none;
    // With size 100, "-30" gives first 70 and length 30, while "-500" gives first 0 and length
    // 100.
    part.length = std::min(*suffix, size);
    part.first = size - part.length;
    return part;
  }
  const auto first = number(spec.substr(0, dash));
  const std::string_view lastText = spec.substr(dash + 1);
  const auto last = lastText.empty() ? std::optional<std::uint64_t>(kMax) : number(lastText);
  // Tested before the size, so a reversed "9-5" yields the whole file even when it is only 3 bytes
  // long.
  if (!first || !last || *last < *first) return whole;
  // Also catches an empty file, so size - 1 below cannot wrap.
  if (*first >= size) return none;
  part.first = *first;
  // Clamping comes before the + 1, which would wrap to 0 for an open "0-". With size 100, "90-"
  // gives 99 - 90 + 1 = 10.
  part.length = std::min(*last, size - 1) - *first + 1;
  return part;
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  if (range.kind != ByteRange::Part) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace filedepot
