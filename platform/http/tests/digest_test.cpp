// Digest authentication without a server: the Authorization parser, nonces and the check of a request.
#include "platform/http/digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace qarv::http {
namespace {

// ---- parser ----

struct ParseCase {
  const char* name;
  std::string header;
  bool ok;
  std::map<std::string, std::string> expected;  // a few of the params
};

TEST(DigestParams, ParsesTheAuthParamListOrRefusesItWhole) {
  const std::string longValue(kDigestMaxValueLength, 'v');
  std::string manyParams = "Digest ";
  for (size_t i = 0; i <= kDigestMaxParams; ++i) manyParams += "p" + std::to_string(i) + "=x,";
  const std::vector<ParseCase> cases = {
      {"quoted and tokens", R"(Digest username="admin", realm="QORV", nc=00000001, qop=auth)", true,
       {{"username", "admin"}, {"realm", "QORV"}, {"nc", "00000001"}, {"qop", "auth"}}},
      {"escaped quote and backslash", R"(Digest username="a\"b\\c", uri="/x")", true,
       {{"username", "a\"b\\c"}, {"uri", "/x"}}},
      {"escaped ordinary character", R"(Digest username="\a\b")", true, {{"username", "ab"}}},
      {"comma and equals inside quotes", R"(Digest uri="/a?x=1,y=2", cnonce="c")", true,
       {{"uri", "/a?x=1,y=2"}, {"cnonce", "c"}}},
      {"odd whitespace and empty elements", "  dIgEsT \t USERNAME = \"u\" ,,\trealm=\"r\" , ,", true,
       {{"username", "u"}, {"realm", "r"}}},
      {"empty quoted value", R"(Digest opaque="", nc=1)", true, {{"opaque", ""}}},
      {"longest value", "Digest cnonce=\"" + longValue + "\"", true, {{"cnonce", longValue}}},
      {"basic scheme", "Basic YWRtaW46eA==", false, {}},
      {"scheme only", "Digest", false, {}},
      {"scheme and spaces only", "Digest   ", false, {}},
      {"scheme glued to params", R"(Digestusername="a")", false, {}},
      {"token68", "Digest abc==", false, {}},
      {"unterminated quote", R"(Digest username="admin)", false, {}},
      {"backslash at end", "Digest username=\"admin\\", false, {}},
      {"missing equals", R"(Digest username "admin")", false, {}},
      {"missing value", "Digest username=, realm=\"r\"", false, {}},
      {"missing separator", R"(Digest username="a" realm="r")", false, {}},
      {"duplicate name, other case", R"(Digest username="a", UserName="b")", false, {}},
      {"control character in quotes", std::string("Digest username=\"a\x01") + "\"", false, {}},
      {"newline in quotes", "Digest username=\"a\r\nX: y\"", false, {}},
      {"value one too long", "Digest cnonce=\"" + longValue + "v\"", false, {}},
      {"token value too long", "Digest cnonce=" + longValue + "v", false, {}},
      {"name too long", "Digest " + std::string(kDigestMaxNameLength + 1, 'n') + "=x", false, {}},
      {"too many params", manyParams, false, {}},
  };
  for (const ParseCase& c : cases) {
    std::vector<AuthParam> params;
    ASSERT_EQ(parseDigestParams(c.header, &params), c.ok) << c.name;
    for (const auto& [name, value] : c.expected) {
      auto it = std::find_if(params.begin(), params.end(), [&](const AuthParam& p) { return p.name == name; });
      ASSERT_NE(it, params.end()) << c.name << ": " << name;
      EXPECT_EQ(it->value, value) << c.name << ": " << name;
    }
  }
}

// A complete header whose fields can be replaced or dropped (value nullptr).
std::string header(std::map<std::string, const char*> changes = {}) {
  std::vector<std::pair<std::string, const char*>> fields = {
      {"username", "\"admin\""}, {"realm", "\"QORV\""}, {"nonce", "\"n\""},           {"uri", "\"/acs\""},
      {"response", "\"0a\""},    {"qop", "auth"},       {"nc", "00000001"},           {"cnonce", "\"c\""},
      {"algorithm", "MD5"},      {"opaque", "\"o\""}};
  std::string h = "Digest ";
  for (auto& [name, value] : fields) {
    auto it = changes.find(name);
    const char* v = it == changes.end() ? value : it->second;
    if (v) h += name + "=" + v + ", ";
  }
  for (auto& [name, value] : changes)
    if (value && std::none_of(fields.begin(), fields.end(), [&](auto& f) { return f.first == name; }))
      h += name + "=" + value + ", ";
  return h;
}

TEST(DigestCredentialsFields, AcceptOnlyCompleteQopAuthCredentials) {
  const std::vector<std::pair<const char*, std::map<std::string, const char*>>> refused = {
      {"no username", {{"username", nullptr}}}, {"no realm", {{"realm", nullptr}}},
      {"no nonce", {{"nonce", nullptr}}},       {"empty nonce", {{"nonce", "\"\""}}},
      {"no uri", {{"uri", nullptr}}},           {"no response", {{"response", nullptr}}},
      {"no qop (RFC 2069)", {{"qop", nullptr}, {"nc", nullptr}, {"cnonce", nullptr}}},
      {"qop auth-int", {{"qop", "auth-int"}}},  {"no cnonce", {{"cnonce", nullptr}}},
      {"empty cnonce", {{"cnonce", "\"\""}}},   {"no nc", {{"nc", nullptr}}},
      {"short nc", {{"nc", "0001"}}},           {"long nc", {{"nc", "000000001"}}},
      {"nc not hex", {{"nc", "0000000g"}}},     {"response not hex", {{"response", "\"xyz\""}}},
      {"userhash garbage", {{"userhash", "maybe"}}},
  };
  for (const auto& [name, changes] : refused) {
    DigestCredentials c;
    EXPECT_FALSE(readDigestCredentials(header(changes), &c)) << name;
  }
  DigestCredentials c;
  ASSERT_TRUE(readDigestCredentials(header({{"nc", "0000001F"}, {"qop", "\"auth\""}, {"userhash", "TRUE"}}), &c));
  EXPECT_EQ(c.ncValue, 0x1Fu);
  EXPECT_EQ(c.nc, "0000001F");
  EXPECT_EQ(c.qop, "auth");
  EXPECT_TRUE(c.userhash);
  EXPECT_EQ(c.opaque, "o");
}

// ---- nonces ----

struct Secret {
  unsigned char bytes[NonceBook::kSecretSize];
  explicit Secret(unsigned char fill) { memset(bytes, fill, sizeof bytes); }
};

TEST(NonceBookTest, NoncesAreUniqueAndOnlyOursAreAuthentic) {
  NonceBook book(Secret(1).bytes), other(Secret(2).bytes);
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string n = book.issue(1000);
    EXPECT_TRUE(seen.insert(n).second) << "a nonce repeats: " << n;
    EXPECT_EQ(book.check(n, 1000, 300), NonceState::Fresh);
    EXPECT_EQ(other.check(n, 1000, 300), NonceState::Forged);
  }
  const std::string n = book.issue(1000);
  // Every part of the nonce is sealed: random bytes, serial, issue time, the MAC itself.
  for (size_t pos : {size_t{0}, size_t{33}, size_t{40}, size_t{50}, size_t{63}, size_t{70}, n.size() - 1}) {
    std::string t = n;
    t[pos] = t[pos] == '0' ? '1' : '0';
    EXPECT_EQ(book.check(t, 1000, 300), NonceState::Forged) << pos;
    EXPECT_EQ(book.use(t, 1), NonceUse::Forgotten) << pos;
  }
  for (const std::string& bad : {std::string(), n.substr(1), n + "0", std::string(n.size(), 'z'), std::string("n")})
    EXPECT_EQ(book.check(bad, 1000, 300), NonceState::Forged) << bad;
}

TEST(NonceBookTest, NoncesExpireAfterTheirLifetime) {
  NonceBook book(Secret(1).bytes);
  std::string n = book.issue(1000);
  EXPECT_EQ(book.check(n, 1000, 300), NonceState::Fresh);
  EXPECT_EQ(book.check(n, 1300, 300), NonceState::Fresh);
  EXPECT_EQ(book.check(n, 1301, 300), NonceState::Expired);
  EXPECT_EQ(book.check(n, 999, 300), NonceState::Forged) << "issued in the future";
}

TEST(NonceBookTest, NonceCountMustRiseForEachNonce) {
  NonceBook book(Secret(1).bytes);
  std::string a = book.issue(1000), b = book.issue(1000);
  const std::vector<std::tuple<const std::string*, uint32_t, NonceUse>> steps = {
      {&a, 0, NonceUse::Replayed},  {&a, 1, NonceUse::Accepted}, {&a, 1, NonceUse::Replayed},
      {&b, 1, NonceUse::Accepted},  {&a, 3, NonceUse::Accepted}, {&a, 2, NonceUse::Replayed},
      {&a, 3, NonceUse::Replayed},  {&b, 2, NonceUse::Accepted}, {&a, 0xffffffff, NonceUse::Accepted},
      {&a, 0xffffffff, NonceUse::Replayed},
  };
  int i = 0;
  for (const auto& [nonce, nc, expected] : steps) EXPECT_EQ(book.use(*nonce, nc), expected) << "step " << i++;
}

// Issuing enters nothing: nonces challenged by the thousand and never answered leave the one a CPE
// answers late in place. A newer nonce used in its slot takes it.
TEST(NonceBookTest, OnlyANewerUsedNonceTakesAnotherOnesPlace) {
  NonceBook book(Secret(1).bytes, 4);
  const std::string late = book.issue(1000);
  std::vector<std::string> n;
  for (int i = 0; i < 1000; ++i) n.push_back(book.issue(1000));
  EXPECT_EQ(book.use(late, 1), NonceUse::Accepted) << "a thousand unanswered challenges later";
  EXPECT_EQ(book.use(late, 2), NonceUse::Accepted);
  EXPECT_EQ(book.use(n[3], 1), NonceUse::Accepted) << "the next in the same slot";
  EXPECT_EQ(book.use(late, 3), NonceUse::Forgotten);
  EXPECT_EQ(book.use(late, 1), NonceUse::Forgotten) << "never accepted again once forgotten";
  EXPECT_EQ(book.check(late, 1000, 300), NonceState::Fresh) << "still authentic: the client is told it is stale";
  EXPECT_EQ(book.use(n[3], 1), NonceUse::Replayed);
  EXPECT_EQ(book.use(n[0], 0), NonceUse::Replayed) << "a first use counts from 1";
}

TEST(NonceBookTest, OneUseOfACountWinsAmongThreads) {
  NonceBook book(Secret(1).bytes);
  std::vector<std::string> nonces;
  for (int i = 0; i < 200; ++i) nonces.push_back(book.issue(1000));
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (const std::string& n : nonces) {
        if (book.use(n, 1) == NonceUse::Accepted) ++accepted;
        book.issue(1000);  // issuing runs beside the checks
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 200);
}

// ---- digests ----

TEST(DigestHash, KnownAnswers) {
  // RFC 7616 section 3.9.1: the same request with MD5 and with SHA-256.
  const char* nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const char* cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  EXPECT_EQ(digestResponse(DigestAlgorithm::Md5, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                           "/dir/index.html", nonce, "00000001", cnonce, "auth"),
            "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(digestResponse(DigestAlgorithm::Sha256, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                           "/dir/index.html", nonce, "00000001", cnonce, "auth"),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(DigestUri, MatchesTheRequestTargetAsTheServerDecodedIt) {
  struct Case {
    const char* uri;
    const char* path;
    QueryArgs args;
    bool match;
  };
  const std::vector<Case> cases = {
      {"/acs", "/acs", {}, true},
      {"/a%20b", "/a b", {}, true},
      {"/acs?x=1&y=a+b%2Bc", "/acs", {{"x", "1"}, {"y", "a b+c"}}, true},
      {"/acs?flag&x=", "/acs", {{"flag", std::nullopt}, {"x", ""}}, true},
      {"/acs?", "/acs", {}, true},
      {"/acs", "/acs", {{"x", "1"}}, false},
      {"/acs?x=1", "/acs", {}, false},
      {"/acs?x=2", "/acs", {{"x", "1"}}, false},
      {"/acs?y=1&x=1", "/acs", {{"x", "1"}, {"y", "1"}}, false},
      {"/acs/", "/acs", {}, false},
      {"/ACS", "/acs", {}, false},
      {"/other", "/acs", {}, false},
      {"http://127.0.0.1/acs", "/acs", {}, false},
      {"", "/acs", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(digestUriMatches(c.uri, c.path, c.args), c.match) << c.uri;
}

TEST(DigestChallengeText, NamesEveryParameter) {
  EXPECT_EQ(digestChallenge("QORV", DigestAlgorithm::Sha256, "abc", "def", false),
            R"(Digest realm="QORV", qop="auth", algorithm=SHA-256, nonce="abc", opaque="def")");
  EXPECT_EQ(digestChallenge("a\"b", DigestAlgorithm::Md5, "n", "o", true),
            R"(Digest realm="a\"b", qop="auth", algorithm=MD5, nonce="n", opaque="o", stale=true)");
}

// ---- the check of a request ----

class VerifyDigest : public ::testing::Test {
 protected:
  static constexpr uint64_t kNow = 5000;
  NonceBook book{Secret(7).bytes};
  std::string expectedUser = "admin", expectedPassword = "907318";
  bool lookupAnswer = true;
  int lookups = 0;
  QueryArgs args;

  // Credentials as a client builds them, with the fields it may get wrong.
  struct Sent {
    std::string user = "admin", password = "907318", realm = "QORV", uri = "/acs", method = "POST", nc = "00000001";
    const char* algorithm = "MD5";
    DigestAlgorithm hash = DigestAlgorithm::Md5;
    std::string nonce;  // empty: a fresh one of the book
    std::string opaque = "\"op\"";
    std::string extra;
    bool upperResponse = false;
  };

  std::string authorization(Sent s) {
    if (s.nonce.empty()) s.nonce = book.issue(kNow);
    std::string response =
        digestResponse(s.hash, s.user, s.realm, s.password, s.method, s.uri, s.nonce, s.nc, "cn", "auth");
    if (s.upperResponse)
      for (char& c : response) c = static_cast<char>(toupper(c));
    std::string h = "Digest username=\"" + s.user + "\", realm=\"" + s.realm + "\", nonce=\"" + s.nonce +
                    "\", uri=\"" + s.uri + "\", response=\"" + response + "\", qop=auth, nc=" + s.nc +
                    ", cnonce=\"cn\"";
    if (s.algorithm) h += std::string(", algorithm=") + s.algorithm;
    if (!s.opaque.empty()) h += ", opaque=" + s.opaque;
    return h + s.extra;
  }

  DigestVerdict verify(const std::string& authorization, DigestAlgorithm algorithm = DigestAlgorithm::Md5,
                       uint64_t now = kNow) {
    DigestServerSide side{"QORV", algorithm, 300};
    DigestRequest request{authorization, "POST", "/acs", &args};
    auto lookup = [&](const std::string&, char* user, char* password) {
      ++lookups;
      snprintf(user, HTTPD_AUTH_USER_SIZE, "%s", expectedUser.c_str());
      memcpy(password, expectedPassword.data(), std::min<size_t>(expectedPassword.size(), HTTPD_AUTH_PASSWORD_SIZE));
      return lookupAnswer;
    };
    return verifyDigest(book, side, request, lookup, now);
  }
};

TEST_F(VerifyDigest, ChecksEveryFieldOfTheCredentials) {
  // Each change is made to right credentials of the server's algorithm.
  struct Case {
    const char* name;
    std::function<void(Sent&)> change;
    DigestVerdict md5, sha256;  // verdict of an MD5 server, of a SHA-256 server
  };
  using V = DigestVerdict;
  auto named = [](const char* name, DigestAlgorithm hash) {
    return [=](Sent& s) { s.algorithm = name, s.hash = hash; };
  };
  const std::vector<Case> cases = {
      {"right", [](Sent&) {}, V::Accepted, V::Accepted},
      {"algorithm in lower case", [](Sent& s) { s.algorithm = s.hash == DigestAlgorithm::Md5 ? "md5" : "sha-256"; },
       V::Accepted, V::Accepted},
      {"no algorithm means MD5", named(nullptr, DigestAlgorithm::Md5), V::Accepted, V::Refused},
      {"MD5 credentials", named("MD5", DigestAlgorithm::Md5), V::Accepted, V::Refused},
      {"SHA-256 credentials", named("SHA-256", DigestAlgorithm::Sha256), V::Refused, V::Accepted},
      {"SHA-256 named, MD5 computed", named("SHA-256", DigestAlgorithm::Md5), V::Refused, V::Refused},
      {"MD5 named, SHA-256 computed", named("MD5", DigestAlgorithm::Sha256), V::Refused, V::Refused},
      {"session variant", [](Sent& s) { s.algorithm = "MD5-sess"; }, V::Refused, V::Refused},
      {"response in upper case", [](Sent& s) { s.upperResponse = true; }, V::Accepted, V::Accepted},
      {"wrong password", [](Sent& s) { s.password = "907319"; }, V::Refused, V::Refused},
      {"other user", [](Sent& s) { s.user = "root"; }, V::Refused, V::Refused},
      {"other realm", [](Sent& s) { s.realm = "qorv"; }, V::Refused, V::Refused},
      {"other uri", [](Sent& s) { s.uri = "/download/x"; }, V::Refused, V::Refused},
      {"uri with a query the request has not", [](Sent& s) { s.uri = "/acs?a=1"; }, V::Refused, V::Refused},
      {"other method", [](Sent& s) { s.method = "GET"; }, V::Refused, V::Refused},
      // A nonce of another run (a restart) or made up: a right answer is only stale, a wrong one refused.
      {"nonce not issued here", [](Sent& s) { s.nonce = std::string(96, 'a'); }, V::Stale, V::Stale},
      {"nonce not issued here, wrong password",
       [](Sent& s) {
         s.nonce = std::string(96, 'a');
         s.password = "907319";
       },
       V::Refused, V::Refused},
      {"userhash", [](Sent& s) { s.extra = ", userhash=true"; }, V::Refused, V::Refused},
  };
  for (const Case& c : cases) {
    for (auto [algorithm, expected] : {std::pair{DigestAlgorithm::Md5, c.md5}, {DigestAlgorithm::Sha256, c.sha256}}) {
      Sent s;
      if (algorithm == DigestAlgorithm::Sha256) named("SHA-256", DigestAlgorithm::Sha256)(s);
      c.change(s);
      EXPECT_EQ(verify(authorization(s), algorithm), expected)
          << c.name << (algorithm == DigestAlgorithm::Sha256 ? " (SHA-256 server)" : " (MD5 server)");
    }
  }
}

// A client's answer to our own challenge passes, with the same nonce again at a higher count; what it
// cannot answer gives nothing.
TEST_F(VerifyDigest, AClientAnswerToTheChallengePassesOncePerCount) {
  for (DigestAlgorithm algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha256}) {
    SCOPED_TRACE(digestAlgorithmName(algorithm));
    const std::string challenge = digestChallenge("QORV", algorithm, book.issue(kNow), "op", false);
    auto answer = [&](const char* password, uint32_t nc) {
      return digestAuthorization(challenge, "POST", "/acs", "admin", password, nc, "c0ffee");
    };
    EXPECT_EQ(verify(answer("907318", 1), algorithm), DigestVerdict::Accepted);
    EXPECT_EQ(verify(answer("907318", 1), algorithm), DigestVerdict::Refused);  // the count did not rise
    EXPECT_EQ(verify(answer("907318", 2), algorithm), DigestVerdict::Accepted);
    EXPECT_EQ(verify(answer("907319", 3), algorithm), DigestVerdict::Refused);
  }
  for (const char* challenge : {"Basic realm=\"QORV\"", "Digest realm=\"QORV\", qop=\"auth\", algorithm=MD5-sess, nonce=\"n\"",
                                "Digest realm=\"QORV\", algorithm=MD5", "Digest realm=\"QORV\", qop=\"auth-int\", nonce=\"n\""})
    EXPECT_EQ(digestAuthorization(challenge, "POST", "/acs", "admin", "907318", 1, "c0ffee"), "") << challenge;
}

TEST_F(VerifyDigest, QueryOfTheRequestIsPartOfTheUri) {
  args = {{"id", "7"}, {"name", "a b"}};
  Sent s;
  s.uri = "/acs?id=7&name=a%20b";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Accepted);
  s.uri = "/acs?id=8&name=a%20b";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
  s.uri = "/acs";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
}

TEST_F(VerifyDigest, CredentialsOfTheCallbackAreNeverCut) {
  Sent s;
  expectedPassword = std::string(HTTPD_AUTH_PASSWORD_SIZE - 1, 'p');
  s.password = expectedPassword;
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Accepted) << "the longest password that fits";
  expectedPassword += "p";  // fills the buffer: no room for the terminating zero
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
  s.password = expectedPassword;
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
}

TEST_F(VerifyDigest, CallbackRefusalRefuses) {
  lookupAnswer = false;
  EXPECT_EQ(verify(authorization(Sent())), DigestVerdict::Refused);
  EXPECT_EQ(lookups, 1);
}

// A client answers on the nonce of the run before a restart (another secret): stale when its password is
// right, and never taken.
TEST_F(VerifyDigest, ANonceNotOursIsStaleOnlyWithTheRightResponse) {
  Sent s;
  NonceBook other(Secret(8).bytes);
  s.nonce = other.issue(kNow);
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Stale);
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Stale) << "no count is kept for it";
  s.password = "wrong";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
}

TEST_F(VerifyDigest, ExpiredNonceIsStaleOnlyWithTheRightResponse) {
  Sent s;
  s.nonce = book.issue(kNow - 301);
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Stale);
  s.password = "wrong";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
}

TEST_F(VerifyDigest, ReplayIsRefusedAndARisingCountAccepted) {
  Sent s;
  s.nonce = book.issue(kNow);
  const std::string first = authorization(s);
  EXPECT_EQ(verify(first), DigestVerdict::Accepted);
  EXPECT_EQ(verify(first), DigestVerdict::Refused) << "the same request again";
  s.nc = "00000002";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Accepted);
  s.nc = "00000005";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Accepted);
  s.nc = "00000004";
  EXPECT_EQ(verify(authorization(s)), DigestVerdict::Refused);
}

TEST_F(VerifyDigest, ANonceThatLeftTheTableIsStale) {
  NonceBook small(Secret(7).bytes, 2);
  Sent s;
  s.nonce = small.issue(kNow);
  small.issue(kNow);
  Sent newer;
  newer.nonce = small.issue(kNow);  // the same slot as s's
  DigestServerSide side{"QORV", DigestAlgorithm::Md5, 300};
  auto lookup = [&](const std::string&, char* user, char* password) {
    strcpy(user, "admin");
    strcpy(password, "907318");
    return true;
  };
  auto verifyWith = [&](const Sent& sent) {
    std::string h = authorization(sent);
    DigestRequest request{h, "POST", "/acs", &args};
    return verifyDigest(small, side, request, lookup, kNow);
  };
  EXPECT_EQ(verifyWith(s), DigestVerdict::Accepted) << "nonces issued after it take nothing";
  EXPECT_EQ(verifyWith(newer), DigestVerdict::Accepted);
  s.nc = "00000002";
  EXPECT_EQ(verifyWith(s), DigestVerdict::Stale);
}

TEST_F(VerifyDigest, MalformedOrMissingHeadersAreRefused) {
  for (const char* h : {"", "Basic YWRtaW46OTA3MzE4", "Digest", "Digest username=\"admin\"", "Bearer x"})
    EXPECT_EQ(verify(h), DigestVerdict::Refused) << h;
  EXPECT_EQ(lookups, 0);
}

}  // namespace
}  // namespace qarv::http
