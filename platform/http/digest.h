#pragma once
// HTTP Digest access authentication (RFC 7616: MD5 or SHA-256, qop=auth) done by the server itself.
//
// Every challenge gets a nonce of its own: random bytes, a serial number and the issue time, sealed with an HMAC
// under a secret of the process, so a nonce the process did not issue is never taken (a right answer on it is
// stale: a client answering on a nonce of the run before a restart). A bounded
// table of recently issued nonces keeps the highest nonce count (nc) seen for each: a request must raise it, so a
// captured request cannot be replayed. A nonce that has expired, or that has left the table, is answered with
// stale=true and the client retries with a fresh one.
//
// Requests without qop (RFC 2069) are refused, as libmicrohttpd refused them before.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/httpd.h"

namespace qarv::http {

// ---- the Authorization header ----

// Bounds of what the parser accepts: a header beyond them is refused, never cut.
constexpr size_t kDigestMaxParams = 24;
constexpr size_t kDigestMaxNameLength = 32;
constexpr size_t kDigestMaxValueLength = 4096;

struct AuthParam {
  std::string name;   // lower case
  std::string value;  // unquoted, escapes resolved
};

// Splits credentials "Digest name=token, name="quoted \"string\"", ..." into their auth-params. False when the
// scheme is not Digest, the list is malformed, a name appears twice, or a bound is passed.
bool parseDigestParams(std::string_view header, std::vector<AuthParam>* params);

// The fields of Digest credentials this server uses.
struct DigestCredentials {
  std::string username, realm, nonce, uri, response, algorithm, cnonce, nc, qop, opaque;
  bool userhash = false;
  uint32_t ncValue = 0;  // nc as a number
};

// Parses the header and checks that every field qop=auth needs is present and well formed (nc: 8 hex digits,
// response: hex). False otherwise.
bool readDigestCredentials(std::string_view header, DigestCredentials* out);

// ---- nonces ----

enum class NonceState { Fresh, Expired, Forged };
enum class NonceUse { Accepted, Replayed, Forgotten };

class NonceBook {
 public:
  static constexpr size_t kSecretSize = 32;
  static constexpr size_t kDefaultCapacity = 65536;

  // secret: kSecretSize bytes. capacity: nonces remembered for nc tracking from their first proved use
  // (a newer one used in a nonce's slot drops it). Issuing enters nothing: a crowd of challenges that
  // are never answered cannot push out the nonce of a CPE on its way back with its answer.
  NonceBook(const unsigned char* secret, size_t capacity = kDefaultCapacity);
  NonceBook(const NonceBook&) = delete;
  NonceBook& operator=(const NonceBook&) = delete;

  // The book of this process, with a random secret.
  static NonceBook& process();
  // Seconds of a clock that never goes back (nonces live only as long as the process).
  static uint64_t now();

  // A new nonce issued at `now` (hex text).
  std::string issue(uint64_t now);
  // Is the nonce one of ours, and is it younger than lifetime seconds? Needs no table.
  NonceState check(std::string_view nonce, uint64_t now, unsigned lifetime) const;
  // Records a use of an authentic nonce with count nc (after its digest proved the password): Accepted when
  // nc is above every count seen for it (its first use: above 0), Replayed when not, Forgotten when a newer
  // nonce used since took its slot.
  NonceUse use(std::string_view nonce, uint32_t nc);

 private:
  struct Slot {
    uint64_t serial = 0;  // 0: empty
    uint32_t highestNc = 0;
  };
  bool decode(std::string_view nonce, uint64_t* serial, uint64_t* issued) const;

  unsigned char secret_[kSecretSize];
  std::mutex mu_;
  std::atomic<uint64_t> nextSerial_{1};
  std::vector<Slot> slots_;  // by serial modulo capacity: the newest used overwrite older ones
};

// ---- checking a request ----

enum class DigestAlgorithm { Md5, Sha256 };

// "MD5" or "SHA-256".
const char* digestAlgorithmName(DigestAlgorithm algorithm);
// Lower-case hex digest of data.
std::string digestHex(DigestAlgorithm algorithm, std::string_view data);

// The expected response of qop=auth: H(H(user:realm:password):nonce:nc:cnonce:qop:H(method:uri)).
std::string digestResponse(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce, std::string_view qop);

// Query arguments of the request as the server received them: percent-decoded, in order; no value: nullopt.
using QueryArgs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Does the uri of the credentials name the request? The server sees the request target decoded: the path
// percent-decoded without the query, and the query as decoded arguments. The uri is decoded the same way ('+' in
// the query is a space) and both parts must be equal; a client sends the target as it sent it on the request line.
bool digestUriMatches(std::string_view uri, std::string_view path, const QueryArgs& args);

// WWW-Authenticate value of a challenge.
std::string digestChallenge(std::string_view realm, DigestAlgorithm algorithm, std::string_view nonce,
                            std::string_view opaque, bool stale);

// A client's answer to a challenge (the WWW-Authenticate value, qop=auth, MD5 or SHA-256): the Authorization
// value for the request with count nc and the client nonce; empty when the challenge cannot be answered. A
// client reuses the challenge's nonce with a rising nc for its later requests.
std::string digestAuthorization(std::string_view challenge, std::string_view method, std::string_view uri,
                                std::string_view user, std::string_view password, uint32_t nc,
                                std::string_view cnonce);

// The opaque of the challenge is not checked: the sealed nonce already binds the credentials to this process, and
// an opaque renewed by a restart of the server must not fail a client that still holds a valid nonce.
struct DigestServerSide {
  std::string_view realm;
  DigestAlgorithm algorithm = DigestAlgorithm::Md5;
  unsigned nonceLifetime = 300;
};

struct DigestRequest {
  std::string_view authorization;  // the header's value; empty when absent
  std::string_view method;
  std::string_view path;
  const QueryArgs* args = nullptr;
};

// The credentials callback: given the user name the client sent, fills the expected user name and password into
// buffers of HTTPD_AUTH_USER_SIZE and HTTPD_AUTH_PASSWORD_SIZE bytes (zero-terminated: a credential that fills its
// buffer whole is refused, never cut); false refuses.
using DigestLookup = std::function<bool(const std::string& sentUser, char* user, char* password)>;

enum class DigestVerdict { Accepted, Refused, Stale };

// Checks the credentials of a request. Stale only when the response is right but the nonce expired, was
// forgotten, or is not one this process issued (a restart's): the client then retries with a fresh nonce.
DigestVerdict verifyDigest(NonceBook& book, const DigestServerSide& side, const DigestRequest& request,
                           const DigestLookup& lookup, uint64_t now);

}  // namespace qarv::http
