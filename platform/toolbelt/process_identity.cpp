#include "platform/toolbelt/process_identity.h"

#include <fstream>
#include <sstream>

namespace toolbelt {

namespace {

// The boot's id without its dashes; "" when the kernel does not say.
std::string bootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id, hex;
  if (!std::getline(in, id)) return {};
  for (char c : id)
    if (c != '-') hex += c;
  return hex;
}

}  // namespace

std::string processIdentity(long pid) {
  if (pid <= 0) return {};
  static const std::string boot = bootId();
  if (boot.empty()) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name (field 2) may hold blanks and parentheses: fields count after its last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 21; ++i) fields >> field;
  unsigned long long start = 0;
  if (!(fields >> start)) return {};
  return std::to_string(pid) + "." + std::to_string(start) + "." + boot;
}

}  // namespace toolbelt
