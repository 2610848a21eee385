#pragma once
// The secret of an operator session: made by the login, kept by the client, sent first on every
// connection of the session's requests and pushes. The database holds its SHA-256 (to find the
// session by) and a protected form (for the pushes); never the secret itself, and no log shows it.

#include <string>
#include <string_view>

namespace qarv::modules {

// 128 random bits from the cryptographic generator as 32 hex digits; empty when it failed.
std::string newSessionSecret();
// SHA-256 of the secret as 64 lower-case hex digits (t_onlineoperator.SECRETHASH).
std::string sessionSecretHash(std::string_view secret);
// The protected form kept for the pushes (t_onlineoperator.PUSHSECRET); empty when it cannot be made.
std::string protectSessionSecret(std::string_view secret);
// The secret of a protected form; empty when it does not open.
std::string sessionSecretOf(std::string_view pushSecret);

}  // namespace qarv::modules
