#include "server/cpegate/cpe_auth.h"

#include <string.h>

#include "platform/toolbelt/passwordstore.h"

bool cpe_auth_mode_on(const CwmpSettings& s) { return s.authMode != "None"; }

int cpe_auth_scheme(const CwmpSettings& s) {
  return s.authMode == "Basic" && s.isHttps ? HTTP_AUTH_BASIC : HTTP_AUTH_DIGEST;
}

CpeProof::~CpeProof() { explicit_bzero(password.data(), password.size()); }

namespace {

// The user name the request's credentials of the scheme name; false when it brings none of it.
bool sentUser(const CwmpSettings& s, hrequest_t* req, std::string& user) {
  char name[HTTPD_AUTH_USER_SIZE];
  if (hrequest_get_credentials_user(req, name, sizeof name) != cpe_auth_scheme(s)) return false;
  user = name;
  return true;
}

CpeCheck verdict(int result) {
  if (result == HTTPD_AUTH_STALE) return CpeCheck::Stale;
  return result >= 0 ? CpeCheck::Proven : CpeCheck::Refused;
}

}  // namespace

CpeCheck prove_cpe(const CwmpSettings& s, hrequest_t* req, const std::vector<TCPEAuthParam>& users, CpeProof& proof,
                   const CpeProof* verified) {
  std::string user;
  if (!sentUser(s, req, user)) return CpeCheck::Missing;
  // Only the passwords of the name sent are made clear and tried.
  std::vector<std::string> clear;
  for (const TCPEAuthParam& u : users)
    if (u.USERNAME == user) clear.push_back(toolbelt::passwordFromStoredOrClear(u.PASSWORD));
  if (cpe_auth_mode_on(s) && s.cpeUser == user) clear.push_back(s.cpePassword);
  if (verified && verified->scheme != 0 && verified->user == user) {
    bool still = false;
    for (const std::string& p : clear) still = still || p == verified->password;
    if (still) {
      proof = *verified;
      for (std::string& p : clear) explicit_bzero(p.data(), p.size());
      return CpeCheck::Proven;
    }
  }
  std::vector<const char*> passwords;
  for (const std::string& p : clear) passwords.push_back(p.c_str());
  const int scheme = cpe_auth_scheme(s);
  const int found =
      hrequest_check_credentials(req, scheme, user.c_str(), passwords.data(), static_cast<int>(passwords.size()));
  if (found >= 0) {
    proof.scheme = scheme;
    proof.user = user;
    proof.password = clear[static_cast<size_t>(found)];
  }
  for (std::string& p : clear) explicit_bzero(p.data(), p.size());
  return verdict(found);
}

CpeCheck prove_session_request(const CwmpSettings& s, hrequest_t* req, const CpeProof& proof) {
  if (proof.scheme == 0 || !hrequest_get_header(req, "Authorization")) return CpeCheck::Proven;
  std::string user;
  if (!sentUser(s, req, user) || user != proof.user) return CpeCheck::Refused;
  const char* password = proof.password.c_str();
  return verdict(hrequest_check_credentials(req, proof.scheme, user.c_str(), &password, 1));
}
