#pragma once
// The operator session whose secret opens every connection that the hub-request frame makes. It is
// kept once per process, in this shared library: every plug-in links its own copy of the request
// frame, and all of them must send the one session's secret.
// Easy to get wrong: the secret is a password - never logged, shown or written to a file.
//
//   SetHubSessionSecret(context, session.secret);   // after a login or a re-login
//   std::string secret = HubSessionSecret();         // the request frame, before each request

#include <string>

class PluginContext;

namespace qarv::plugin {

// Stores the secret of a new session for every request of the process, and in the context when one
// is given (the push listener checks pushes against it).
void SetHubSessionSecret(PluginContext* context, const std::string& secret);

// The secret of the current session; empty before a login.
std::string HubSessionSecret();

}  // namespace qarv::plugin
