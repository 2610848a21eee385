#pragma once
// HTTP authentication of CPEs on the CWMP path. A CPE proves its ManagementServer user name and
// password on its own connection: challenged by Digest (or, over HTTPS where the mode asks for it, by
// Basic), it answers with credentials that must match a CPE authentication user or, where the mode
// is on, the configured pair. The challenge costs one exchange a session: later requests of a proven
// session are served on the session's word, and their credentials, when they bring some, are checked
// against the pair that proved it (a Digest nonce is reused with a rising count).
#include <string>
#include <vector>

#include "platform/http/httpd.h"
#include "server/cpegate/cwmpsettings.h"
#include "server/cpegate/ports.h"

// True when the mode demands credentials of every CPE ([CWMPD] ConnRequestAuthMode other than "None").
bool cpe_auth_mode_on(const CwmpSettings& settings);
// The scheme CPEs are challenged with: Basic only where the mode says "Basic" and the endpoint serves
// HTTPS (a Basic password crosses plain HTTP readable); Digest otherwise.
int cpe_auth_scheme(const CwmpSettings& settings);

// The pair a CPE proved, kept with its session (the password in the clear, wiped when it goes). It
// holds for the device whose Inform it proved, and no other.
struct CpeProof {
  int scheme = 0;  // 0: nothing proved
  std::string user;
  std::string password;
  int userId = 0;      // the CPE authentication user's id; 0 for the configured pair
  std::string device;  // the device key of the Inform it proved
  CpeProof() = default;
  CpeProof(const CpeProof&) = default;
  CpeProof& operator=(const CpeProof&) = default;
  ~CpeProof();
};

enum class CpeCheck {
  Proven,     // the credentials match a pair
  Missing,    // the request brings none of the scheme
  Refused,    // they match none
  Stale       // right, on an expired nonce: challenged again
};

// Checks the request's credentials against the users and, where the mode is on and `configuredPair`
// allows it, the configured pair. Proven fills `proof` (but its device). `verified`: the pair this very
// request's credentials already passed for (a new Inform within a proven session; its Digest count
// cannot be used twice), which is taken when it still matches a user or the configured pair. `onlyUser`
// (0: any): the id of the one user whose pair may prove it (a device bound to that user). A user
// whose stored password does not decrypt is no candidate (and is named once in the log). A name that
// matches no user costs the work of one that does, so the time taken tells nothing of the names.
CpeCheck prove_cpe(const CwmpSettings& settings, hrequest_t* req, const std::vector<TCPEAuthParam>& users,
                   CpeProof& proof, const CpeProof* verified = nullptr, bool configuredPair = true,
                   int onlyUser = 0);
// Wipes the clear passwords read for proofs once their few seconds are over; a poll calls it.
void forget_expired_clear_passwords();
// Checks a later request of a session against the pair that proved it: Proven also when it brings no
// credentials.
CpeCheck prove_session_request(const CwmpSettings& settings, hrequest_t* req, const CpeProof& proof);
