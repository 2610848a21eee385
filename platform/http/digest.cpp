/*
 * Runs both sides of Digest authentication: it makes challenges and nonces, checks the answers to
 * them, and can build a client's answer. A request goes through verifyDigest, which parses the
 * header, compares realm, algorithm and uri, judges the nonce's seal and age, recomputes the
 * response from the looked-up password, and last records the nonce count. That order matters: the
 * count table changes only once the password is proved. The shared state is the NonceBook, whose
 * serial counter is atomic and whose slots are guarded by a mutex; issuing and checking a nonce
 * take no lock. The client side reuses the same parser and response formula, so both ends agree on
 * them.
 */
#include "platform/http/digest.h"

#include <microhttpd.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>

#include "platform/toolbelt/secrets.h"

namespace qarv::http {
namespace {

// Nonce layout (before hex): random bytes, serial, issue time, truncated HMAC-SHA256 of all before it.
constexpr size_t kNonceRandom = 16;
// Only the first 16 of the HMAC's 32 bytes go into the nonce.
constexpr size_t kNonceMac = 16;
constexpr size_t kNonceSealed = kNonceRandom + 8 + 8;
// 16 random + 8 serial + 8 time = 32 sealed bytes, and 16 of HMAC make 48, so a nonce is 96 hex
// characters. issue and decode both rely on these offsets.
constexpr size_t kNonceBytes = kNonceSealed + kNonceMac;

bool isTchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminating zero, so a zero byte would count as a token
  // character without the second test.
  return strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Folds ASCII letters only, so the result does not depend on the process's locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool allHex(std::string_view s) {
  for (char c : s)
    if (hexValue(c) < 0) return false;
  return true;
}

std::string toHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

void putU64(unsigned char* p, uint64_t v) {
  // Most significant byte first; getU64 reads the same order back.
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

uint64_t getU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The kernel's generator fails only where its system call is missing; the bytes are then zeros (a nonce
// stays one of a kind by its serial number).
void fillRandom(unsigned char* p, size_t n) { toolbelt::randomBytes(p, n); }

// The digests fetched once: OpenSSL 3 looks an implicit one up (under its store's lock) at every use,
// which many request threads at once contend for.
const EVP_MD* fetched(DigestAlgorithm algorithm) {
  // Function-local statics are initialised once even when several threads arrive together. They
  // are kept for the life of the process, so callers must not free what they get.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // When the fetch failed, the implicit digest still serves, at the cost of a lookup on each use.
  if (algorithm == DigestAlgorithm::Sha256) return sha256 ? sha256 : EVP_sha256();
  return md5 ? md5 : EVP_md5();
}

// HMAC-SHA256 (RFC 2104) over the fetched digest; the secret is shorter than the block.
void mac(const unsigned char* secret, const unsigned char* data, size_t size, unsigned char out[EVP_MAX_MD_SIZE]) {
  constexpr size_t kBlock = 64;
  static_assert(NonceBook::kSecretSize <= kBlock);
  const EVP_MD* sha256 = fetched(DigestAlgorithm::Sha256);
  unsigned char pad[kBlock];
  unsigned char inner[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The secret is padded with zeros to the full block and XORed with the inner constant; the outer
  // pass below does the same with 0x5c over the inner digest.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = (i < NonceBook::kSecretSize ? secret[i] : 0) ^ 0x36;
  bool ok = ctx && EVP_DigestInit_ex(ctx, sha256, nullptr) == 1 && EVP_DigestUpdate(ctx, pad, kBlock) == 1 &&
            EVP_DigestUpdate(ctx, data, size) == 1 && EVP_DigestFinal_ex(ctx, inner, &length) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = (i < NonceBook::kSecretSize ? secret[i] : 0) ^ 0x5c;
  ok = ok && EVP_DigestInit_ex(ctx, sha256, nullptr) == 1 && EVP_DigestUpdate(ctx, pad, kBlock) == 1 &&
       EVP_DigestUpdate(ctx, inner, length) == 1 && EVP_DigestFinal_ex(ctx, out, &length) == 1;
  // Freeing a null context is allowed, so this also covers a failed allocation, which has left ok
  // false.
  EVP_MD_CTX_free(ctx);
  // The pad is the secret XORed with a known constant, so leaving it on the stack would leave the
  // secret there.
  OPENSSL_cleanse(pad, sizeof pad);
  // A failed hash seals nothing: its nonce cannot be told from a forged one.
  if (!ok) fillRandom(out, EVP_MAX_MD_SIZE);
}

std::string quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string unescaped(std::string_view text, bool plusIsSpace) {
  std::string s(text);
  // Plus signs are turned before percent-decoding, so that an encoded plus survives: "a+b%2Bc"
  // becomes "a b+c". In the other order both would end as spaces.
  if (plusIsSpace)
    for (char& c : s)
      if (c == '+') c = ' ';
  // The decoding is done in place and returns the new, never greater length; the resize drops the
  // leftover tail.
  s.resize(MHD_http_unescape(s.data()));
  return s;
}

}  // namespace

// ---- the Authorization header ----

bool parseDigestParams(std::string_view h, std::vector<AuthParam>* params) {
  params->clear();
  size_t i = 0;
  const size_t n = h.size();
  auto skipSpace = [&] {
    while (i < n && (h[i] == ' ' || h[i] == '\t')) ++i;
  };
  auto token = [&] {
    size_t start = i;
    while (i < n && isTchar(h[i])) ++i;
    return h.substr(start, i - start);
  };

  skipSpace();
  if (!iequals(token(), "digest")) return false;
  // The scheme must be followed by white space or the end: "Digest=x" stops here, because '=' ends
  // the token.
  if (i < n && h[i] != ' ' && h[i] != '\t') return false;
  for (;;) {
    skipSpace();
    if (i == n) break;
    if (h[i] == ',') {  // empty list elements are allowed
      ++i;
      continue;
    }
    std::string_view nameText = token();
    // An empty name means that the next character cannot start a token, for example a stray '=' or
    // quote.
    if (nameText.empty() || nameText.size() > kDigestMaxNameLength) return false;
    AuthParam p;
    for (char c : nameText) p.name += lower(c);
    skipSpace();
    if (i == n || h[i] != '=') return false;
    ++i;
    skipSpace();
    if (i < n && h[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = h[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == n) return false;
          // The character after a backslash is taken as it is, so an escaped quote joins the value
          // and does not close it.
          c = h[i++];
        }
        unsigned char u = static_cast<unsigned char>(c);
        // Control characters other than tab are refused even when escaped, so no line break gets
        // into a parsed value.
        if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
        // Tested before the append: a value of exactly 4096 characters passes, one more fails the
        // whole header.
        if (p.value.size() == kDigestMaxValueLength) return false;
        p.value += c;
      }
      if (!closed) return false;
    } else {
      // An unquoted value must consist of token characters. A uri with a slash therefore has to be
      // quoted: the token would stop at the slash and the header be refused.
      std::string_view v = token();
      if (v.empty() || v.size() > kDigestMaxValueLength) return false;
      p.value = v;
    }
    // Names are already in lower case here, so "Nonce" and "nonce" count as the same name.
    // Refusing the repeat leaves no question of which value holds.
    for (const AuthParam& seen : *params)
      if (seen.name == p.name) return false;
    if (params->size() == kDigestMaxParams) return false;
    params->push_back(std::move(p));
    skipSpace();
    // After a value only a comma or the end may follow; two parameters parted by a space alone are
    // malformed.
    if (i < n && h[i] != ',') return false;
  }
  return !params->empty();
}

bool readDigestCredentials(std::string_view header, DigestCredentials* out) {
  std::vector<AuthParam> params;
  if (!parseDigestParams(header, &params)) return false;
  DigestCredentials c;
  // These six must be present; cnonce and nc are required too, but through the content checks
  // below. Unknown names are ignored, and a missing algorithm is left empty for verifyDigest to
  // read as MD5.
  bool has[6] = {};  // username realm nonce uri response qop
  std::string userhash;
  for (AuthParam& p : params) {
    const std::string& n = p.name;
    if (n == "username") c.username = std::move(p.value), has[0] = true;
    else if (n == "realm") c.realm = std::move(p.value), has[1] = true;
    else if (n == "nonce") c.nonce = std::move(p.value), has[2] = true;
    else if (n == "uri") c.uri = std::move(p.value), has[3] = true;
    else if (n == "response") c.response = std::move(p.value), has[4] = true;
    else if (n == "qop") c.qop = std::move(p.value), has[5] = true;
    else if (n == "algorithm") c.algorithm = std::move(p.value);
    else if (n == "cnonce") c.cnonce = std::move(p.value);
    else if (n == "nc") c.nc = std::move(p.value);
    else if (n == "opaque") c.opaque = std::move(p.value);
    else if (n == "userhash") userhash = std::move(p.value);
  }
  for (bool h : has)
    if (!h) return false;
  if (!iequals(c.qop, "auth") || c.cnonce.empty() || c.nonce.empty() || c.uri.empty()) return false;
  if (c.nc.size() != 8 || !allHex(c.nc)) return false;
  // The length is not judged here, since it depends on the algorithm; verifyDigest compares it
  // with the expected response.
  if (c.response.empty() || !allHex(c.response)) return false;
  if (!userhash.empty() && !iequals(userhash, "false") && !iequals(userhash, "true")) return false;
  c.userhash = iequals(userhash, "true");
  // Eight checked hex digits always fit 32 bits, so the conversion cannot overflow: "0000000a"
  // gives 10. The text is kept as well, because the response is hashed over it as sent.
  c.ncValue = static_cast<uint32_t>(strtoul(c.nc.c_str(), nullptr, 16));
  *out = std::move(c);
  return true;
}

// ---- nonces ----

NonceBook::NonceBook(const unsigned char* secret, size_t capacity) : slots_(capacity ? capacity : 1) {
  // The bytes are copied, so the caller may wipe its own at once. The slot table gets at least one
  // entry even for capacity 0, as use takes the serial modulo its size.
  memcpy(secret_, secret, kSecretSize);
}

NonceBook& NonceBook::process() {
  struct Secret {
    unsigned char bytes[kSecretSize];
    Secret() { fillRandom(bytes, sizeof bytes); }
    ~Secret() { explicit_bzero(bytes, sizeof bytes); }
  };
  // The temporary Secret lives until the book's constructor has copied its bytes, then its
  // destructor wipes them.
  static NonceBook book(Secret().bytes);
  return book;
}

uint64_t NonceBook::now() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<seconds>(steady_clock::now().time_since_epoch()).count());
}

std::string NonceBook::issue(uint64_t now) {
  // Serials start at 1, so the 0 of an empty slot is lower than every issued serial. The atomic
  // step gives concurrent callers different serials without the mutex.
  const uint64_t serial = nextSerial_.fetch_add(1);
  // The buffer has room for the longest digest, since mac may write EVP_MAX_MD_SIZE bytes; only
  // the first 48 bytes are given out.
  unsigned char raw[kNonceSealed + EVP_MAX_MD_SIZE];
  fillRandom(raw, kNonceRandom);
  putU64(raw + kNonceRandom, serial);
  putU64(raw + kNonceRandom + 8, now);
  mac(secret_, raw, kNonceSealed, raw + kNonceSealed);
  return toHex(raw, kNonceBytes);
}

bool NonceBook::decode(std::string_view nonce, uint64_t* serial, uint64_t* issued) const {
  if (nonce.size() != 2 * kNonceBytes) return false;
  unsigned char raw[kNonceBytes];
  for (size_t i = 0; i < kNonceBytes; ++i) {
    // Either letter case decodes to the same bytes, so a nonce resent in capitals still meets the
    // same serial and count.
    int hi = hexValue(nonce[2 * i]), lo = hexValue(nonce[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    raw[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  unsigned char expected[EVP_MAX_MD_SIZE];
  mac(secret_, raw, kNonceSealed, expected);
  // The comparison takes the same time wherever the first difference lies. The outputs are written
  // only after it succeeds, so callers must not read them on false.
  if (CRYPTO_memcmp(expected, raw + kNonceSealed, kNonceMac) != 0) return false;
  *serial = getU64(raw + kNonceRandom);
  *issued = getU64(raw + kNonceRandom + 8);
  return true;
}

NonceState NonceBook::check(std::string_view nonce, uint64_t now, unsigned lifetime) const {
  uint64_t serial, issued;
  // A time ahead of now is turned away first, because the unsigned subtraction below would wrap to
  // a huge age.
  if (!decode(nonce, &serial, &issued) || issued > now) return NonceState::Forged;
  // The limit itself still counts as fresh: issued at 1000 with a lifetime of 300, a nonce is
  // Fresh at 1300 and Expired at 1301.
  return now - issued > lifetime ? NonceState::Expired : NonceState::Fresh;
}

NonceUse NonceBook::use(std::string_view nonce, uint32_t nc) {
  uint64_t serial, issued;
  if (!decode(nonce, &serial, &issued)) return NonceUse::Forgotten;
  // Comparing and raising the count happen under one lock, so of two simultaneous requests with
  // the same nc only one is accepted.
  std::lock_guard lk(mu_);
  // With 65536 slots, serials 1 and 65537 share slot 1: once the later one is used, the earlier
  // one is Forgotten.
  Slot& s = slots_[serial % slots_.size()];
  if (s.serial > serial) return NonceUse::Forgotten;
  // Serials only grow in a slot: one below this nonce's means it was never used.
  if (s.serial < serial) {
    if (nc == 0) return NonceUse::Replayed;
    s.serial = serial;
    s.highestNc = nc;
    return NonceUse::Accepted;
  }
  // The count must rise but may skip: after 5, a 7 is accepted, and a 6 arriving late is then
  // Replayed.
  if (nc <= s.highestNc) return NonceUse::Replayed;
  s.highestNc = nc;
  return NonceUse::Accepted;
}

// ---- checking a request ----

const char* digestAlgorithmName(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::Sha256 ? "SHA-256" : "MD5";
}

std::string digestHex(DigestAlgorithm algorithm, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed hash gives an empty string, which verifyDigest refuses as an expected response.
  if (EVP_Digest(data.data(), data.size(), md, &length, fetched(algorithm), nullptr) != 1) return {};
  return toHex(md, length);
}

std::string digestResponse(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                           std::string_view password, std::string_view method, std::string_view uri,
                           std::string_view nonce, std::string_view nc, std::string_view cnonce,
                           std::string_view qop) {
  std::string a1;
  a1.append(user).append(":").append(realm).append(":").append(password);
  std::string ha1 = digestHex(algorithm, a1);
  // This string holds the password in clear, so it is wiped as soon as it is hashed.
  toolbelt::wipeSecret(a1);
  std::string a2;
  a2.append(method).append(":").append(uri);
  std::string kd = ha1;
  kd.append(":").append(nonce).append(":").append(nc).append(":").append(cnonce).append(":").append(qop);
  kd.append(":").append(digestHex(algorithm, a2));
  std::string response = digestHex(algorithm, kd);
  toolbelt::wipeSecret(ha1);
  // kd begins with ha1, which is enough to compute responses for this user and realm without the
  // password, so its buffer is cleared too.
  explicit_bzero(kd.data(), kd.size());
  return response;
}

bool digestUriMatches(std::string_view uri, std::string_view path, const QueryArgs& args) {
  size_t q = uri.find('?');
  // In the path a plus sign stays a plus. Without a '?' the whole uri is the path, as substr takes
  // npos to mean the rest.
  if (unescaped(uri.substr(0, q), false) != path) return false;
  QueryArgs sent;
  if (q != std::string_view::npos) {
    std::string_view query = uri.substr(q + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view piece = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      // Empty pieces are skipped, so "a=1&&b=2" yields two arguments.
      if (piece.empty()) continue;
      // Split at the first '=' and only then decoded, so "a=b=c" is a with the value "b=c", and an
      // encoded '=' or '&' does not split anything. "a" alone has no value, while "a=" has an
      // empty one; the two do not match.
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        sent.emplace_back(unescaped(piece, true), std::nullopt);
      else
        sent.emplace_back(unescaped(piece.substr(0, eq), true), unescaped(piece.substr(eq + 1), true));
    }
  }
  // Order and repeats count: "a=1&b=2" does not match "b=2&a=1".
  return sent == args;
}

std::string digestChallenge(std::string_view realm, DigestAlgorithm algorithm, std::string_view nonce,
                            std::string_view opaque, bool stale) {
  std::string s = "Digest realm=" + quoted(realm) + ", qop=\"auth\", algorithm=" + digestAlgorithmName(algorithm) +
                  ", nonce=" + quoted(nonce) + ", opaque=" + quoted(opaque);
  if (stale) s += ", stale=true";
  return s;
}

std::string digestAuthorization(std::string_view challenge, std::string_view method, std::string_view uri,
                                std::string_view user, std::string_view password, uint32_t nc,
                                std::string_view cnonce) {
  std::vector<AuthParam> params;
  if (!parseDigestParams(challenge, &params)) return {};
  // A challenge that names no algorithm means MD5.
  std::string realm, nonce, opaque, algorithm = "MD5", qop;
  for (const AuthParam& p : params) {
    if (p.name == "realm") realm = p.value;
    else if (p.name == "nonce") nonce = p.value;
    else if (p.name == "opaque") opaque = p.value;
    else if (p.name == "algorithm") algorithm = p.value;
    else if (p.name == "qop") qop = p.value;
  }
  DigestAlgorithm a;
  if (iequals(algorithm, "MD5")) a = DigestAlgorithm::Md5;
  else if (iequals(algorithm, "SHA-256")) a = DigestAlgorithm::Sha256;
  else return {};
  bool auth = false;  // qop is a list: "auth" must be one of its tokens
  // For "auth-int, auth" the first round takes "auth-int", the second " auth", trimmed to a match;
  // then at is 15, past the size of 14, and the loop ends. An empty qop gets one round with an
  // empty token and no match.
  for (size_t at = 0; at <= qop.size();) {
    size_t comma = std::min(qop.find(',', at), qop.size());
    std::string_view token = std::string_view(qop).substr(at, comma - at);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    auth = auth || iequals(token, "auth");
    at = comma + 1;
  }
  if (nonce.empty() || !auth) return {};
  // Eight digits and the terminating zero: the fixed width that readDigestCredentials demands of
  // nc.
  char count[9];
  snprintf(count, sizeof count, "%08x", nc);
  std::string response = digestResponse(a, user, realm, password, method, uri, nonce, count, cnonce, "auth");
  std::string s = "Digest username=" + quoted(user) + ", realm=" + quoted(std::string_view(realm)) + ", nonce=" + quoted(std::string_view(nonce)) +
                  ", uri=" + quoted(uri) + ", algorithm=" + digestAlgorithmName(a) + ", qop=auth, nc=" + count +
                  ", cnonce=" + quoted(cnonce) + ", response=" + quoted(std::string_view(response));
  if (!opaque.empty()) s += ", opaque=" + quoted(std::string_view(opaque));
  return s;
}

DigestVerdict verifyDigest(NonceBook& book, const DigestServerSide& side, const DigestRequest& request,
                           const DigestLookup& lookup, uint64_t now) {
  DigestCredentials c;
  if (request.authorization.empty() || !readDigestCredentials(request.authorization, &c)) return DigestVerdict::Refused;
  // A hashed user name cannot be looked up here, so userhash=true is refused although it parses.
  if (c.userhash || c.realm != side.realm) return DigestVerdict::Refused;
  if (!iequals(c.algorithm.empty() ? "MD5" : c.algorithm, digestAlgorithmName(side.algorithm)))
    return DigestVerdict::Refused;
  static const QueryArgs kNoArgs;
  if (!digestUriMatches(c.uri, request.path, request.args ? *request.args : kNoArgs)) return DigestVerdict::Refused;
  // A nonce this process did not issue (one of a run before its restart, which a client answers on
  // as it does on any nonce it was given) is checked all the same: a right answer is only stale.
  NonceState state = book.check(c.nonce, now, side.nonceLifetime);

  char user[HTTPD_AUTH_USER_SIZE] = {};
  char password[HTTPD_AUTH_PASSWORD_SIZE] = {};
  // The length tests come before the name is compared, because that comparison reads user as a
  // zero-terminated string.
  bool right = lookup(c.username, user, password) && strnlen(user, sizeof user) < sizeof user &&
               strnlen(password, sizeof password) < sizeof password && c.username == user;
  if (right) {
    std::string expected = digestResponse(side.algorithm, user, side.realm, password, request.method, c.uri,
                                          c.nonce, c.nc, c.cnonce, c.qop);
    // The computed digest is in lower case, while a client may send its hex in capitals.
    for (char& ch : c.response) ch = lower(ch);
    // The sizes must agree first, since CRYPTO_memcmp reads expected.size() bytes from both: 32
    // characters for MD5, 64 for SHA-256.
    right = !expected.empty() && expected.size() == c.response.size() &&
            CRYPTO_memcmp(expected.data(), c.response.data(), expected.size()) == 0;
  }
  explicit_bzero(password, sizeof password);
  if (!right) return DigestVerdict::Refused;
  // The nonce's state is reported only now, so a wrong password gets Refused whatever the nonce's
  // age, and Stale tells the client that its password was right.
  if (state != NonceState::Fresh) return DigestVerdict::Stale;
  // Reached only with a proved password and a fresh nonce, so a wrong answer can neither raise a
  // count nor take a slot.
  switch (book.use(c.nonce, c.ncValue)) {
    case NonceUse::Accepted: return DigestVerdict::Accepted;
    case NonceUse::Forgotten: return DigestVerdict::Stale;
    // A repeated count is refused rather than called stale, even though the response itself was
    // right.
    case NonceUse::Replayed: break;
  }
  return DigestVerdict::Refused;
}

}  // namespace qarv::http
