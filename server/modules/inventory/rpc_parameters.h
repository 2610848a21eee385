#pragma once
// The parameter text of an operation, as the operator's data-model form writes it, split into the
// arguments of its RPC:
//
//   <object path>\r\nAddObject:;                      -> object path
//   <object path>\r\nDeleteObject:;                   -> object path
//   <object path>\r\nGetParameterValues:<name>;       -> path + name
//   <object path>\r\nGetParameterAttributes:<name>;   -> path + name
//   <object path>\r\nGetParameterNames:<0|1>;         -> path, next level
//   <object path>\r\nSetParameterValues:<name>:<type>:<value>;  -> path + name, type, value
//   Reboot, FactoryReset: no parameters (any text is ignored)
//
// The value of a set is everything between the type's ':' and the closing ';' (it may hold ':' and ';').

#include <string>
#include <string_view>
#include <vector>

namespace inventory {

// True when the method is one the CWMP endpoint sends.
bool isSupportedRpcMethod(std::string_view method);

// Fills `parameters`; false with the reason in `reason` when the text does not fit the method.
bool splitRpcParameters(std::string_view method, std::string_view text, std::vector<std::string>& parameters,
                        std::string& reason);

}  // namespace inventory
