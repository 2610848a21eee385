#pragma once
// Settings files through a handle: open, read keys with defaults, change keys, save, close.
// File syntax and saving rules: inidocument.h. One handle is used by one thread at a time.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ini_s* ini_t;

// Null when the file cannot be used: missing, not a regular file, unreadable, or larger than
// 4 MiB. A handle whose file held lines that were not understood carries the error flag; its
// readable keys still read, and saving keeps the bad lines as they were.
ini_t ini_open(const char* path);
// 1 when the file held lines that were not understood (also for a null handle), else 0.
int ini_error(ini_t ini);
// The key's value, valid until ini_close even when the key is set again meanwhile. The default
// (the empty text for a null default) when the handle is null or the key is missing; a key that
// is present with an empty value gives the empty text.
const char* ini_get_string_value(ini_t ini, const char* section, const char* key, const char* def);
// The decimal value of the key (optional sign, blanks around it allowed). The default when the
// key is missing, empty, not a whole decimal number ("12a", "0x10", "1.5") or outside int range.
int ini_get_int_value(ini_t ini, const char* section, const char* key, int def);
// 1 when the key was set in memory; 0 for a null handle or names and values the file cannot
// carry (line breaks, an empty name, "]" in a section name, "=" in a key name, over-long lines).
int ini_set_string_value(ini_t ini, const char* section, const char* key, const char* value);
int ini_set_int_value(ini_t ini, const char* section, const char* key, int value);
// Writes the file atomically (see atomicfile.h); 1 on success, 0 with the old file untouched.
int ini_save(ini_t ini);
void ini_close(ini_t ini);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace toolbelt {
// A settings file open for reading, closed on every way out; a file that cannot be used reads as
// empty (every key missing).
class IniReader {
 public:
  explicit IniReader(const std::string& path) : ini_(ini_open(path.c_str())) {}
  ~IniReader() {
    if (ini_) ini_close(ini_);
  }
  IniReader(const IniReader&) = delete;
  IniReader& operator=(const IniReader&) = delete;
  explicit operator bool() const { return ini_ != nullptr; }
  std::string text(const std::string& section, const std::string& key) const {
    return ini_get_string_value(ini_, section.c_str(), key.c_str(), "");
  }
  // True when the key is there with a value.
  bool has(const std::string& section, const std::string& key) const { return !text(section, key).empty(); }
  int number(const std::string& section, const std::string& key, int def = 0) const {
    return ini_get_int_value(ini_, section.c_str(), key.c_str(), def);
  }

 private:
  ini_t ini_;
};

// A copy of text that stays valid until ini_close (null for a null handle); for readers that
// hand out texts derived from the file's values.
const char* iniKeepText(ini_t ini, std::string_view text);
}  // namespace toolbelt
#endif
