#pragma once
// The secret of an operator session: made by the login, kept by the client, sent first on every
// connection of the session's requests. The database holds its SHA-256 (to find the session by) and
// the value that opens the session's pushes (toolbelt::pushSecretOf), from neither of which the
// secret comes back; never the secret itself, and no log shows it.

#include <string>
#include <string_view>

namespace qarv::modules {

// 128 random bits from the cryptographic generator as 32 hex digits; empty when it failed.
std::string newSessionSecret();
// SHA-256 of the secret as 64 lower-case hex digits (t_onlineoperator.SECRETHASH).
std::string sessionSecretHash(std::string_view secret);

}  // namespace qarv::modules
