#include "server/modules/admin/passwords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/passwordencode.h"
#include "platform/toolbelt/secrets.h"
#include "server/modules/admin/derivation_gate.h"

namespace admin {

namespace {

constexpr int kRounds = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

std::atomic<long long> gDerivations{0};

DerivationGate& gate() {
  static DerivationGate g;
  return g;
}

class Turn {
 public:
  Turn(std::chrono::milliseconds wait, const LoginClaim* claim, bool refusable)
      : claim_(claim), held_(gate().enter(wait, claim, refusable)) {}
  ~Turn() {
    if (held_) gate().leave(claim_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  explicit operator bool() const { return held_; }

 private:
  const LoginClaim* claim_;
  bool held_;
};

// Work that is not a login waits as long as it must.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(1);

bool derive(std::string_view credential, const std::string& salt, int rounds, unsigned char* out) {
  gDerivations.fetch_add(1, std::memory_order_relaxed);
  return PKCS5_PBKDF2_HMAC(credential.data(), static_cast<int>(credential.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                           EVP_sha256(), kHashBytes, out) == 1;
}

// The parts of a stored hash; false when it is not one.
bool split(std::string_view stored, int& rounds, std::string& salt, std::string& hash) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= stored.size(); ++i)
    if (i == stored.size() || stored[i] == '$') {
      parts.push_back(stored.substr(start, i - start));
      start = i + 1;
    }
  if (parts.size() != 4 || parts[0] != kScheme || parts[1].empty() || parts[1].size() > 7) return false;
  rounds = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    rounds = rounds * 10 + (c - '0');
  }
  auto s = toolbelt::base64Decode(parts[2]);
  auto h = toolbelt::base64Decode(parts[3]);
  if (rounds < 1 || !s || !h || h->size() != static_cast<size_t>(kHashBytes)) return false;
  salt = std::move(*s);
  hash = std::move(*h);
  return true;
}

}  // namespace

// The client encodes with the same definition (password change, lock screen).
std::string encodePassword(int algorithm, std::string_view password, unsigned short key) {
  return toolbelt::encodePassword(algorithm, password, key);
}

unsigned short passwordKeyOf(std::string_view keyText) { return toolbelt::passwordKeyOf(keyText); }

std::string hashCredential(std::string_view credential) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  if (!toolbelt::randomBytes(salt, sizeof salt)) return {};
  Turn turn{kNoLimit, nullptr, false};
  if (!turn) return {};
  const std::string saltText(reinterpret_cast<const char*>(salt), sizeof salt);
  if (!derive(credential, saltText, kRounds, hash)) return {};
  return std::string(kScheme) + "$" + std::to_string(kRounds) + "$" + toolbelt::base64Encode(saltText) + "$" +
         toolbelt::base64Encode(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

bool credentialMatches(std::string_view stored, int form, std::string_view credential) {
  if (stored.empty() || credential.empty()) return false;
  if (form == kPasswordFormSent)
    return stored.size() == credential.size() && CRYPTO_memcmp(stored.data(), credential.data(), stored.size()) == 0;
  int rounds = 0;
  std::string salt, hash;
  if (form != kPasswordFormHashed || !split(stored, rounds, salt, hash)) return false;
  unsigned char derived[kHashBytes];
  return derive(credential, salt, rounds, derived) && CRYPTO_memcmp(derived, hash.data(), kHashBytes) == 0;
}

namespace {

bool isUpperHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Whether `sent` is a Base64 text as the encoder writes it, of `bytes` bytes (any number for 0).
bool isBase64Of(std::string_view sent, size_t bytes) {
  auto decoded = toolbelt::base64Decode(sent);
  return decoded && !decoded->empty() && (bytes == 0 || decoded->size() == bytes) &&
         toolbelt::base64Encode(*decoded) == sent;
}

// Whether what a Base64 credential holds can have been typed: no control characters.
bool typedText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

PasswordCheck checkPassword(int algorithm, std::string_view keyText, std::string_view stored, int form,
                            std::string_view sent, const LoginClaim* claim) {
  if (stored.empty() || sent.empty()) return PasswordCheck::Wrong;
  const auto result = [](bool ok) { return ok ? PasswordCheck::Accepted : PasswordCheck::Wrong; };
  Turn turn{std::chrono::milliseconds(kDerivationWaitMs), claim, true};
  if (!turn) return PasswordCheck::Busy;
  // A text that is the stored form itself must not open the account: only a hash takes the
  // credential as it is sent.
  const bool hashed = form == kPasswordFormHashed;
  const bool shaped = hashed && ((algorithm == 0 && sent.size() == 44 && isBase64Of(sent, 32)) ||
                                 (algorithm == 2 && sent.size() == 32 && isUpperHex(sent)));
  if (shaped) return result(credentialMatches(stored, form, sent));
  const std::string encoded = encodePassword(algorithm, sent, passwordKeyOf(keyText));
  if (!encoded.empty() && credentialMatches(stored, form, encoded)) return PasswordCheck::Accepted;
  if (!hashed || algorithm != 1 || !isBase64Of(sent, 0)) return PasswordCheck::Wrong;
  const auto typed = toolbelt::base64Decode(sent);
  return result(typed && typedText(*typed) && credentialMatches(stored, form, sent));
}

int concurrentDerivations() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 2, 4);
}

DerivationFigures derivationFigures() {
  DerivationFigures f = gate().figures();
  f.made = gDerivations.load();
  return f;
}

int hashStoredPasswords(DbConnection* conn) {
  if (!conn) return -1;
  if (db_query_bind(conn, "SELECT ID, PASSWORD FROM t_operator WHERE PWDFORM = ?", kPasswordFormSent) != 0) return -1;
  std::vector<std::pair<int, std::string>> rows;
  while (db_move_next_row(conn) == 0) rows.emplace_back(db_field_int(conn, 1), db_field_text(conn, 2));
  db_release_result(conn);
  int hashed = 0;
  for (const auto& [id, credential] : rows) {
    if (credential.empty()) continue;  // an account without a password stays closed
    const std::string stored = hashCredential(credential);
    if (stored.empty()) return -1;
    // Only a row still in the older form: a login may have hashed it meanwhile.
    if (db_exec_bind(conn, "UPDATE t_operator SET PASSWORD = ?, PWDFORM = ? WHERE ID = ? AND PWDFORM = ?", stored,
                     kPasswordFormHashed, id, kPasswordFormSent) != 0 ||
        db_commit(conn) != 0) {
      db_rollback(conn);
      return -1;
    }
    ++hashed;
  }
  return hashed;
}

}  // namespace admin
