#pragma once
// The settings-file model behind the ini_* functions and the profile-file functions.
//
// Syntax: "[Section]" headers, "Key=Value" lines, ";" and "#" comment lines, blank lines.
// Spaces and tabs around names, "=" and values are ignored; CRLF line ends and a UTF-8 byte-order
// mark are accepted and kept on saving. Section and key names match without regard to ASCII
// letter case; the first occurrence of a key wins. A value is the whole rest of the line (no
// inline comments, no quote stripping), so it may hold ";" and "#".
//
// Lines that are not understood (no "=", an empty key name, a header without "]" or with an
// empty name, a line longer than kMaxLineLength or holding a zero byte) are kept verbatim and
// set hasError(); keys below a broken header belong to no reachable section, so they never leak
// into the section above it.
//
// Saving rewrites only what changed: untouched lines keep their text, a changed key keeps its
// spelling and the spacing before its value, a new key goes after the last entry of its
// section, a new section at the end of the file. The file is replaced atomically.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolbelt {

class IniDocument {
 public:
  static constexpr size_t kMaxLineLength = 32 * 1024;
  static constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

  enum class LoadResult {
    Ok,
    Missing,     // no such file
    Unreadable,  // not a regular file, no permission, larger than kMaxFileSize, read failure
  };

  // Reads the file; on anything but Ok the document stays empty.
  LoadResult load(const std::string& path);
  void parse(std::string_view text);

  // Names given to any of these are trimmed of blanks at their ends, as in the file.
  // Value of the key, null when the section or key is missing.
  const std::string* find(std::string_view section, std::string_view key) const;
  // Replaces or adds the key. False (nothing changed) for names or values that the file syntax
  // cannot carry: empty names, line breaks or zero bytes, "]" in a section name, "=" in a key
  // name, a key name that starts like a header or comment, a line beyond kMaxLineLength.
  bool set(std::string_view section, std::string_view key, std::string_view value);
  // True when something was removed.
  bool removeKey(std::string_view section, std::string_view key);
  bool removeSection(std::string_view section);

  // Names as first written in the file, each once, in file order.
  std::vector<std::string> sectionNames() const;
  std::vector<std::string> keyNames(std::string_view section) const;

  bool hasError() const { return error_; }
  std::string serialize() const;
  // Atomic replacement of path with serialize(); a new file gets mode 0644.
  bool save(const std::string& path) const;

 private:
  enum class Kind { Blank, Comment, Section, BadSection, Key, Malformed };
  struct Line {
    Kind kind = Kind::Blank;
    std::string raw;    // text as read, without line end
    std::string name;   // section or key name, trimmed
    std::string value;  // key value, trimmed
  };
  static Line classify(std::string raw);
  // Line of the key's first occurrence in any occurrence of the section. Keys above the first
  // header belong to no section.
  std::optional<size_t> findKeyLine(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
  bool crlf_ = false;
  bool bom_ = false;
  bool error_ = false;
};

// ASCII case-insensitive comparison of names.
bool iniNamesEqual(std::string_view a, std::string_view b);
// Decimal integer with optional sign and surrounding blanks, within int range.
std::optional<int> iniParseInt(std::string_view text);

}  // namespace toolbelt
