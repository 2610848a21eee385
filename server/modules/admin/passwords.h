#pragma once
// Operator passwords. The client encodes a typed password by the operator's password algorithm (0
// the tool library's `encrypt` with the password key, 1 Base64, 2 MD5 as upper-case hex) and sends
// that credential when it adds an operator or changes a password; at a login it sends the typed
// password, or, logging in again by itself, the credential it computed. The module keeps only a
// salted PBKDF2-SHA256 hash of the credential, so that neither a database backup nor the wire ever
// gives a text that logs in.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/datavault/datavault.h"

namespace admin {

// Longest credential the client sends (its buffers are 50 bytes).
inline constexpr size_t kPasswordChars = 50;

// t_operator.PWDFORM: what PASSWORD holds.
inline constexpr int kPasswordFormSent = 0;    // the credential itself (databases of older versions)
inline constexpr int kPasswordFormHashed = 1;  // "pbkdf2-sha256$<rounds>$<salt>$<hash>", Base64 parts

// The encoded text of `password` (up to its first zero byte, at most 50 characters); empty for
// an algorithm other than 0, 1 and 2.
std::string encodePassword(int algorithm, std::string_view password, unsigned short key);

// The password key of an operator's key text: its decimal value when that is a 16-bit number,
// else the installation's default key.
unsigned short passwordKeyOf(std::string_view keyText);

// The stored (hashed) form of a credential with a new random salt; empty when it cannot be made.
std::string hashCredential(std::string_view credential);

// Whether a credential matches a stored password of the given form.
bool credentialMatches(std::string_view stored, int form, std::string_view credential);

// What a password text does to an account. Busy: no derivation could start within a few seconds,
// or too many checks wait already (the attempt was neither right nor wrong).
enum class PasswordCheck { Accepted, Wrong, Busy };

// Who asks for a login's check. The waiting places and the derivation turns are shared out by name
// and by address, so that guessing one name, or from one address, leaves the others theirs; and the
// attempts of a name from a desk where it logged in before have places and turns of their own, which
// attempts from elsewhere never take (they go first when a turn comes free).
struct LoginClaim {
  std::string name;
  std::string address;  // as the throttle counts it
  bool knownDesk = false;
  // Waited first, outside the waiting places, in places of its own (a few, and a few a name).
  std::chrono::milliseconds delay{};
};

// Whether a login's (or a password change's) password text opens the account: the text encoded
// by the operator's algorithm is the credential, or the text is the credential itself (a client
// logging in again by itself). The stored text itself opens nothing. One derivation per text: a
// text that has the shape of the algorithm's credential (44 Base64 characters for 0, 32 upper-case
// hex digits for 2) is taken as one, any other as typed; only for Base64 (1), where a typed text
// may have that shape too, a shaped text that fails as typed is tried once more as a credential.
// A login's check names its `claim`; other checks (a password change) wait in the common places.
PasswordCheck checkPassword(int algorithm, std::string_view keyText, std::string_view stored, int form,
                            std::string_view sent, const LoginClaim* claim = nullptr);
inline bool passwordAccepted(int algorithm, std::string_view keyText, std::string_view stored, int form,
                             std::string_view sent) {
  return checkPassword(algorithm, keyText, stored, form, sent) == PasswordCheck::Accepted;
}

// Derivations run at once at most this many (a quarter of the cores, 2 to 4), whoever asks
// (logins, password changes, new operators), so that a crowd of logins leaves the other requests
// their cores; the others wait their turn, a login at most kDerivationWaitMs.
int concurrentDerivations();
inline constexpr int kDerivationWaitMs = 7000;
// Checks that wait for a turn at most (beyond them a login is refused as busy at once).
inline constexpr int kMaxWaitingChecks = 32;
// Places of the logins from known desks, beside those.
inline constexpr int kMaxKnownDeskChecks = 16;
// Of each kind of place (delayed, waiting), one name and one address hold at most this many; of the
// running derivations at most one of each lane (known desks, the others).
inline constexpr int kPlacesPerClaimant = 4;
inline constexpr int kTurnsPerClaimant = 1;
// Logins that spend a name's delay at once, in all.
inline constexpr int kMaxDelayedChecks = 8;
// Derivations made since the start (the stored form's rounds, not the encoding of algorithm 0),
// the most that ever ran at once, and the checks that wait for a turn and spend a delay now.
struct DerivationFigures {
  long long made = 0;
  int peak = 0;
  int waiting = 0;
  int delayed = 0;
};
DerivationFigures derivationFigures();

// Hashes every stored password still in the older form, in place; the number hashed, -1 on a
// database failure. Run by the hub when it starts.
int hashStoredPasswords(DbConnection* conn);

}  // namespace admin
