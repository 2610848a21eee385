#include "server/cpegate/cpe_auth.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"

bool cpe_auth_mode_on(const CwmpSettings& s) { return s.authMode != "None"; }

int cpe_auth_scheme(const CwmpSettings& s) {
  return s.authMode == "Basic" && s.isHttps ? HTTP_AUTH_BASIC : HTTP_AUTH_DIGEST;
}

CpeProof::~CpeProof() { toolbelt::wipeSecret(password); }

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

struct Candidate {
  std::string password;  // clear
  int userId = 0;
};
// The clear passwords are wiped on every way out. The candidates are made in place, room for all of
// them reserved first: no clear password is moved, leaving a copy behind in a freed block.
struct Wiped {
  std::vector<Candidate>& candidates;
  ~Wiped() {
    for (Candidate& c : candidates) toolbelt::wipeSecret(c.password);
  }
};

// A user whose stored password proves nothing is named once in the log for each way it is damaged
// (which user, never its value).
enum class Damage { Unreadable, Empty };
void noteDamaged(const std::string& user, Damage damage) {
  constexpr size_t kNamesKept = 1024;
  static std::mutex mutex;
  static std::set<std::pair<std::string, Damage>> named;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (named.size() >= kNamesKept || !named.insert({user, damage}).second) return;
  }
  qarv_log(3, 7, "CWMPD",
           damage == Damage::Empty
               ? "CPE authentication user %s: its stored password is empty; the user proves no CPE until a password"
                 " is entered"
               : "CPE authentication user %s: its password cannot be read (protected under another key, or not in the"
                 " protected form though it has its shape); the user proves no CPE until its password is entered again",
           toolbelt::visibleText(user).c_str());
}

// The clear passwords of stored values read within the last seconds: a CPE's proof then costs neither
// the key file's read nor a decryption for a user just checked. A changed password is another stored
// value, never found here. A value is wiped when it gives way, and once its few seconds are over (by
// the endpoint's poll, forget_expired_clear_passwords, whether or not another proof comes). Fixed
// slots, each value written into its own buffer: nothing is moved or freed with a password in it.
class ClearPasswords {
 public:
  bool read(const std::string& stored, std::string& clear) {
    const int64_t now = toolbelt::steadyMs();
    {
      std::lock_guard lock(mutex_);
      forgetExpiredLocked(now);
      for (const Entry& e : entries_)
        if (e.at != 0 && e.stored == stored) {
          clear.assign(e.clear);
          return true;
        }
    }
    // Decrypted outside the lock: a key file's read must not hold back other proofs.
    if (!toolbelt::readPasswordFromStoredOrClear(stored, clear)) return false;
    std::lock_guard lock(mutex_);
    Entry& slot = *std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.at < b.at; });
    toolbelt::wipeSecret(slot.clear);
    slot.stored.assign(stored);
    slot.clear.assign(clear);
    slot.at = now;
    return true;
  }
  void forgetExpired(int64_t now) {
    std::lock_guard lock(mutex_);
    forgetExpiredLocked(now);
  }

 private:
  static constexpr size_t kEntries = 8;
  static constexpr int64_t kLifeMs = 5000;
  struct Entry {
    std::string stored, clear;
    int64_t at = 0;  // 0: empty
  };
  void forgetExpiredLocked(int64_t now) {
    for (Entry& e : entries_)
      if (e.at != 0 && now - e.at >= kLifeMs) {
        toolbelt::wipeSecret(e.clear);
        e.clear.clear();
        e.at = 0;
      }
  }
  std::mutex mutex_;
  std::array<Entry, kEntries> entries_;
};

ClearPasswords& clearPasswords() {
  static ClearPasswords* passwords = new ClearPasswords;  // never destroyed: proofs may run while the process exits
  return *passwords;
}

bool readClearPassword(const std::string& stored, std::string& clear) { return clearPasswords().read(stored, clear); }

// A password of random bytes that no CPE sends, for the check of a name no user has.
const char* decoyPassword() {
  // Hex digits from the kernel; without them, a text no CPE's password can be (a control character).
  static const std::string decoy = [] {
    std::string text = toolbelt::randomHex(16);
    return text.empty() ? std::string("\x01" "decoy") : text;
  }();
  return decoy.c_str();
}

}  // namespace

CpeCheck prove_cpe(const CwmpSettings& s, hrequest_t* req, const std::vector<TCPEAuthParam>& users, CpeProof& proof,
                   const CpeProof* verified, bool configuredPair, int onlyUser) {
  std::string user;
  if (!sentUser(s, req, user)) return CpeCheck::Missing;
  // Only the passwords of the name sent are made clear and tried; a value that does not decrypt is
  // never a password, not even the empty one.
  std::vector<Candidate> candidates;
  Wiped wiped{candidates};
  size_t named = 1;
  auto candidate = [&](const TCPEAuthParam& u) { return u.USERNAME == user && (onlyUser == 0 || u.ID == onlyUser); };
  for (const TCPEAuthParam& u : users) named += candidate(u);
  candidates.reserve(named);
  for (const TCPEAuthParam& u : users) {
    if (!candidate(u)) continue;
    Candidate& c = candidates.emplace_back();
    c.userId = u.ID;
    // An empty password would prove any CPE that sends none: never a candidate.
    const bool readable = readClearPassword(u.PASSWORD, c.password);
    if (readable && !c.password.empty()) continue;
    noteDamaged(u.USERNAME, readable ? Damage::Empty : Damage::Unreadable);
    toolbelt::wipeSecret(c.password);
    candidates.pop_back();
  }
  if (configuredPair && cpe_auth_mode_on(s) && s.cpePairReadable && s.cpeUser == user) {
    Candidate& c = candidates.emplace_back();
    c.password.assign(s.cpePassword);
  }
  // A pair already proved by this request (its nonce count now used) holds for the row that has its
  // password now, even one made again since under another id.
  if (verified && verified->scheme != 0 && verified->user == user) {
    for (const Candidate& c : candidates)
      if (c.password == verified->password) {
        proof = *verified;
        proof.userId = c.userId;
        return CpeCheck::Proven;
      }
  }
  const int scheme = cpe_auth_scheme(s);
  // A name of no user is answered after the same work as a wrong password: one value made clear, one
  // answer checked (against a password nobody holds).
  if (candidates.empty()) {
    std::string decoy;
    if (!users.empty()) readClearPassword(users.front().PASSWORD, decoy);
    toolbelt::wipeSecret(decoy);
    const char* none = decoyPassword();
    return verdict(hrequest_check_credentials(req, scheme, user.c_str(), &none, 1)) == CpeCheck::Stale
               ? CpeCheck::Stale
               : CpeCheck::Refused;
  }
  std::vector<const char*> passwords;
  for (const Candidate& c : candidates) passwords.push_back(c.password.c_str());
  const int found =
      hrequest_check_credentials(req, scheme, user.c_str(), passwords.data(), static_cast<int>(passwords.size()));
  if (found >= 0) {
    proof.scheme = scheme;
    proof.user = user;
    toolbelt::wipeSecret(proof.password);
    proof.password.assign(candidates[static_cast<size_t>(found)].password);
    proof.userId = candidates[static_cast<size_t>(found)].userId;
  }
  return verdict(found);
}

void forget_expired_clear_passwords() { clearPasswords().forgetExpired(toolbelt::steadyMs()); }

CpeCheck prove_session_request(const CwmpSettings& s, hrequest_t* req, const CpeProof& proof) {
  if (proof.scheme == 0 || !hrequest_get_header(req, "Authorization")) return CpeCheck::Proven;
  // The check refuses credentials of another scheme or name itself: the header is read once.
  if (cpe_auth_scheme(s) != proof.scheme) return CpeCheck::Refused;
  const char* password = proof.password.c_str();
  return verdict(hrequest_check_credentials(req, proof.scheme, proof.user.c_str(), &password, 1));
}
