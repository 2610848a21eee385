// Build tool: turns a language table file into C++ source for the language libraries.
//   langgen <table.txt> <output.cpp> <name> [<reference table.txt>]
// defines qarv::lang::table_<name>(). With a reference table (English), every text whose id the
// reference also holds must take the same printf arguments, so a translation used as a format
// cannot consume different arguments than the code passes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "platform/langtable/conversions.h"
#include "platform/langtable/texttable.h"

namespace {

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool readTable(const char* path, qarv::lang::ParsedTable& table) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string error;
  if (!qarv::lang::parseTableText(content.str(), table, error)) {
    std::cerr << path << ": " << error << "\n";
    return false;
  }
  return true;
}

// Same outcome of the conversion reading and the same argument kinds.
bool sameConversions(const std::string& a, const std::string& b) {
  std::vector<qarv::lang::ArgKind> ka, kb;
  bool oka = qarv::lang::printfArguments(a, ka);
  bool okb = qarv::lang::printfArguments(b, kb);
  return oka == okb && ka == kb;
}

bool checkAgainst(const char* path, const std::vector<qarv::lang::ParsedEntry>& list,
                  const std::vector<qarv::lang::ParsedEntry>& reference, const char* section) {
  std::map<std::uint32_t, const std::string*> byId;
  for (const auto& r : reference) byId[r.id] = &r.text;
  bool ok = true;
  for (const auto& e : list) {
    auto it = byId.find(e.id);
    if (it != byId.end() && !sameConversions(e.text, *it->second)) {
      std::cerr << path << ": line " << e.line << ": [" << section << "] " << e.id
                << " takes other printf arguments than the reference text\n";
      ok = false;
    }
  }
  return ok;
}

void writeArray(std::ostream& os, const char* name, const std::vector<qarv::lang::ParsedEntry>& list) {
  if (list.empty()) {
    os << "const qarv::lang::TextEntry* const " << name << " = nullptr;\n";
    return;
  }
  os << "const qarv::lang::TextEntry " << name << "[] = {\n";
  for (const auto& e : list) os << "    {" << e.id << "u, " << literal(e.text) << "},\n";
  os << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: langgen <table.txt> <output.cpp> <name> [<reference table.txt>]\n";
    return 2;
  }
  qarv::lang::ParsedTable table;
  if (!readTable(argv[1], table)) return 1;
  if (argc == 5) {
    qarv::lang::ParsedTable reference;
    if (!readTable(argv[4], reference)) return 1;
    bool ok = checkAgainst(argv[1], table.server, reference.server, "server");
    ok = checkAgainst(argv[1], table.client, reference.client, "client") && ok;
    if (!ok) return 1;
  }
  std::ostringstream os;
  os << "// Generated from " << argv[1] << " by langgen; do not edit.\n"
     << "#include \"platform/langtable/texttable.h\"\n\nnamespace {\n";
  writeArray(os, "kServer", table.server);
  writeArray(os, "kClient", table.client);
  os << "}  // namespace\n\nnamespace qarv::lang {\nconst TextTable& table_" << argv[3] << "() {\n"
     << "  static const TextTable table{kServer, " << table.server.size() << "u, kClient, "
     << table.client.size() << "u};\n  return table;\n}\n}  // namespace qarv::lang\n";
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << os.str();
  if (!out) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
