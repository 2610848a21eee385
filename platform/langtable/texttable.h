#pragma once
// Language text tables: the in-memory form shared by the generated libraries, the built-in
// English fallback and the table-file reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qarv::lang {

// Two id spaces: the server programs and the client (with its plug-ins) number their texts
// independently, so one library carries one table for each.
enum class TextDomain : int { Client = 0, Server = 1 };

struct TextEntry {
  std::uint32_t id;
  const char* text;
};

struct TextTable {
  const TextEntry* server;
  std::size_t serverCount;
  const TextEntry* client;
  std::size_t clientCount;
};

// The text of `id` in `domain`, nullptr when the table does not hold it (entries sorted by id).
const char* findText(const TextTable& table, TextDomain domain, std::uint32_t id);

// One parsed table file.
struct ParsedEntry {
  std::uint32_t id;
  std::string text;
  int line;
};
struct ParsedTable {
  std::vector<ParsedEntry> server;
  std::vector<ParsedEntry> client;
};

// Reads the text of a table file (format in english.txt's header). Returns false and sets
// `error` ("line N: reason") on the first fault; entries come back sorted by id.
bool parseTableText(const std::string& content, ParsedTable& out, std::string& error);

}  // namespace qarv::lang
