/*
 * Turns the parameter text of a queued operation into the argument list of its RPC, or into a
 * reason for refusing it. The method is checked first, then the text is cut into object path and
 * RPC line, and what stands between the line's ':' and ';' is read by the rules of that method.
 * The split runs when an operation is queued and again when it is about to be sent, where the
 * reason becomes the operation's result text.
 */
#include "server/modules/inventory/rpc_parameters.h"

#include <array>

namespace inventory {

namespace {
constexpr std::array<std::string_view, 8> kMethods = {"AddObject",          "DeleteObject",
                                                       "SetParameterValues", "GetParameterValues",
                                                       "GetParameterNames",  "GetParameterAttributes",
                                                       "Reboot",             "FactoryReset"};

// Returns false so that a refusal can set the reason and leave in one statement.
bool fail(std::string& reason, std::string_view method, const char* what) {
  reason = std::string("Cannot send ") + std::string(method) + ": " + what;
  return false;
}
}  // namespace

bool isSupportedRpcMethod(std::string_view method) {
  for (std::string_view m : kMethods)
    if (m == method) return true;
  return false;
}

bool splitRpcParameters(std::string_view method, std::string_view text, std::vector<std::string>& parameters,
                        std::string& reason) {
  // Cleared before the checks, so a refused text leaves no arguments of an earlier call behind.
  parameters.clear();
  if (!isSupportedRpcMethod(method)) return fail(reason, method, "the method is not supported");
  if (method == "Reboot" || method == "FactoryReset") return true;

  // "<object path>\r\n<Method>:<arguments>;"
  size_t lineEnd = text.find("\r\n");
  if (lineEnd == std::string_view::npos) return fail(reason, method, "the parameter text has no RPC line");
  std::string_view path = text.substr(0, lineEnd);
  std::string_view line = text.substr(lineEnd + 2);
  // Names are appended to the path as they are, so the dot between them has to come from the path.
  if (path.empty() || path.back() != '.') return fail(reason, method, "the object path must end with '.'");
  // The length test comes first: it guarantees room for ':' and ';', which keeps the index and
  // back() valid.
  if (line.size() < method.size() + 2 || line.substr(0, method.size()) != method || line[method.size()] != ':' ||
      line.back() != ';')
    return fail(reason, method, "the RPC line does not name the method");
  // "GetParameterNames:1;" has 20 characters and the method 17, so one character is taken from
  // position 18: "1".
  std::string_view args = line.substr(method.size() + 1, line.size() - method.size() - 2);

  if (method == "AddObject" || method == "DeleteObject") {
    if (!args.empty()) return fail(reason, method, "the RPC line carries arguments");
    parameters.emplace_back(path);
    return true;
  }
  if (method == "GetParameterValues" || method == "GetParameterAttributes") {
    // An empty name passes, and the argument is then the object path alone.
    if (args.find(':') != std::string_view::npos || args.find(';') != std::string_view::npos)
      return fail(reason, method, "the parameter name is not valid");
    parameters.push_back(std::string(path) + std::string(args));
    return true;
  }
  if (method == "GetParameterNames") {
    if (args != "0" && args != "1") return fail(reason, method, "the next level must be 0 or 1");
    parameters.emplace_back(path);
    parameters.emplace_back(args);
    return true;
  }
  // SetParameterValues: name:type:value, the value being the rest (it may hold ':' and ';').
  size_t nameEnd = args.find(':');
  // For "Name:string:a:b" nameEnd is 4 and typeEnd 11, which leaves "a:b" as the value. The value
  // may be empty; name and type may not.
  if (nameEnd == std::string_view::npos || nameEnd == 0) return fail(reason, method, "the parameter name is missing");
  size_t typeEnd = args.find(':', nameEnd + 1);
  if (typeEnd == std::string_view::npos || typeEnd == nameEnd + 1)
    return fail(reason, method, "the parameter type is missing");
  parameters.push_back(std::string(path) + std::string(args.substr(0, nameEnd)));
  parameters.emplace_back(args.substr(nameEnd + 1, typeEnd - nameEnd - 1));
  parameters.emplace_back(args.substr(typeEnd + 1));
  return true;
}

}  // namespace inventory
