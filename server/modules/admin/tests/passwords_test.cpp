// Password encodings and the dotted IPv4 rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/encrypt.h"
#include "server/modules/admin/ipv4.h"
#include "server/modules/admin/passwords.h"
#include "tests/support/testenv.h"

namespace admin {
namespace {

// Follows a password from its encoding by algorithm, through the salted hash of that credential,
// to the check of a sent text, and then loads the check with crowds of threads to test its limits;
// the dotted IPv4 parser is tested at the end. The limits are observed through derivationFigures,
// whose counters outlive a single test. A test therefore compares differences or joins its threads
// before it ends, so that no check still running disturbs the next one's figures.
TEST(Passwords, EncodingsOfTheThreeAlgorithms) {
  EXPECT_EQ(encodePassword(2, "password", 0), "5F9706BFAF87B74CDA08AE7B830DC6D0");
  EXPECT_EQ(encodePassword(1, "abcdef", 0), "YWJjZGVm");
  // Base64 turns each started group of 3 bytes into 4 characters: 20 bytes make 7 groups, so 28.
  EXPECT_EQ(encodePassword(1, std::string(20, 'x'), 0).size(), 28u);
  char expected[50] = {};
  encrypt("secret", 6, TOOLBELT_DEFAULT_PASSWORD_KEY, expected, sizeof expected);
  EXPECT_EQ(encodePassword(0, "secret", TOOLBELT_DEFAULT_PASSWORD_KEY), expected);
  EXPECT_NE(encodePassword(0, "secret", 1234), expected);
  // An algorithm outside 0 to 2 gives an empty text instead of an error.
  EXPECT_EQ(encodePassword(3, "secret", 0), "");
  EXPECT_EQ(encodePassword(-1, "secret", 0), "");
}

TEST(Passwords, KeyTextAndAcceptance) {
  EXPECT_EQ(passwordKeyOf("1234"), 1234);
  // Text that is not wholly a decimal number up to 65535 falls back to the default key; 65536 is
  // the first value too large.
  for (const char* bad : {"", "65536", "12a", "-1", " 12"}) EXPECT_EQ(passwordKeyOf(bad), TOOLBELT_DEFAULT_PASSWORD_KEY);
  const std::string credential = encodePassword(0, "typed-pw", 1234);
  const std::string hashed = hashCredential(credential);
  ASSERT_FALSE(hashed.empty());
  EXPECT_EQ(hashed.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(hashed.find(credential), std::string::npos) << "the credential is not in the stored form";
  EXPECT_NE(hashCredential(credential), hashed) << "a salt of its own each time";
  struct Case {
    const char* what;
    int algorithm;
    const char* keyText;
    std::string stored;
    int form;
    std::string sent;
    bool accepted;
  };
  // Against a hashed row the sent text may be the typed password or its credential, but the stored
  // hash is neither. An older row holds the credential itself, so there only the typed password
  // counts; otherwise the stored text alone would open the account. An empty stored text matches
  // nothing, not even an empty password.
  const Case cases[] = {
      {"typed password, hashed row", 0, "1234", hashed, kPasswordFormHashed, "typed-pw", true},
      {"the credential of a re-login", 0, "1234", hashed, kPasswordFormHashed, credential, true},
      {"the stored hash itself", 0, "1234", hashed, kPasswordFormHashed, hashed, false},
      {"another key", 0, "4321", hashed, kPasswordFormHashed, "typed-pw", false},
      {"wrong password", 0, "1234", hashed, kPasswordFormHashed, "typed-px", false},
      {"older row, typed password", 0, "1234", credential, kPasswordFormSent, "typed-pw", true},
      {"older row, its stored text", 0, "1234", credential, kPasswordFormSent, credential, false},
      {"no password stored", 2, "", "", kPasswordFormHashed, "", false},
      {"a broken hash", 1, "", "pbkdf2-sha256$x$$", kPasswordFormHashed, "typed-pw", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passwordAccepted(c.algorithm, c.keyText, c.stored, c.form, c.sent), c.accepted) << c.what;
}

TEST(Passwords, OneDerivationPerAttempt) {
  struct Case {
    const char* what;
    int algorithm;
    std::string sent;
    bool accepted;
    long long derivations;
  };
  const std::string key = "1234";
  const std::string typed = "typed-pw";
  auto credential = [&](int algorithm, const std::string& text) { return encodePassword(algorithm, text, 1234); };
  // The hyphen in typed-px is outside the Base64 alphabet, and AAECAw== decodes to the bytes 0 to
  // 3, which are not printable, so each leaves one reading and costs one derivation.
  const Case cases[] = {
      {"0: typed", 0, typed, true, 1},
      {"0: wrong", 0, "typed-px", false, 1},
      {"0: re-login with the credential", 0, credential(0, typed), true, 1},
      {"0: a wrong text of the credential's shape", 0, credential(0, "other"), false, 1},
      {"2: typed", 2, typed, true, 1},
      {"2: wrong", 2, "typed-px", false, 1},
      {"2: re-login with the credential", 2, credential(2, typed), true, 1},
      {"2: a wrong text of the credential's shape", 2, credential(2, "other"), false, 1},
      {"1: typed", 1, typed, true, 1},
      {"1: wrong, no Base64", 1, "typed-px", false, 1},
      {"1: wrong, Base64 of binary bytes", 1, "AAECAw==", false, 1},
      // Base64 of printable text may have been typed as well: tried both ways.
      {"1: re-login with the credential", 1, credential(1, typed), true, 2},
      {"1: wrong, Base64 of printable text", 1, credential(1, "other"), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hashed before the counter is read, so that making the hash cannot count towards the check.
    const std::string stored = hashCredential(credential(c.algorithm, typed));
    // The counter only has meaning as a difference here, since earlier tests have derived as well.
    const long long before = derivationFigures().made;
    EXPECT_EQ(passwordAccepted(c.algorithm, key, stored, kPasswordFormHashed, c.sent), c.accepted);
    EXPECT_EQ(derivationFigures().made - before, c.derivations);
  }
}

TEST(Passwords, AtMostAFewDerivationsRunAtOnceAndAFewMoreWait) {
  const std::string stored = hashCredential(encodePassword(2, "typed-pw", 0));
  // More checks at once than may run and wait: the rest is refused at once, none taken for right.
  const int crowdSize = concurrentDerivations() + kMaxWaitingChecks + 16;
  std::vector<std::thread> crowd;
  // Sized before the threads start: each thread writes its own element, so no lock is needed, and
  // the results are read only after the joins.
  std::vector<PasswordCheck> results(crowdSize);
  for (int i = 0; i < crowdSize; ++i)
    crowd.emplace_back([&, i] { results[i] = checkPassword(2, "", stored, kPasswordFormHashed, "guess"); });
  for (std::thread& t : crowd) t.join();
  // Equality checks both sides: the limit is reached and is not exceeded.
  EXPECT_EQ(derivationFigures().peak, concurrentDerivations());
  int wrong = 0, busy = 0;
  for (int i = 0; i < crowdSize; ++i) {
    EXPECT_NE(results[i], PasswordCheck::Accepted);
    wrong += results[i] == PasswordCheck::Wrong;
    busy += results[i] == PasswordCheck::Busy;
  }
  EXPECT_GE(wrong, concurrentDerivations());
  EXPECT_GE(busy, 1) << "beyond the waiting bound a check is refused";
}

// A crowd of logins shares the waiting places by name and by address; while it holds its share,
// other names and addresses, and above all the name's own known desk, still get their turns.
// A stored hash of many rounds: the crowd's checks take long enough to be seen waiting.
std::string slowStoredHash() {
  // The fields are the rounds, the salt and the hash, the last two in Base64. The 32 filler bytes
  // were not derived from a password, so a guess costs its million rounds and ends as wrong.
  return "pbkdf2-sha256$1000000$" + toolbelt::base64Encode(std::string(16, 's')) + "$" +
         toolbelt::base64Encode(std::string(32, 'h'));
}

TEST(Passwords, ACrowdHoldsItsShareOfThePlacesAndLeavesTheOthersTheirTurns) {
  const std::string stored = hashCredential(encodePassword(2, "typed-pw", 0));
  const std::string slow = slowStoredHash();
  auto claim = [](std::string name, std::string address, bool knownDesk = false) {
    LoginClaim c;
    c.name = std::move(name);
    c.address = std::move(address);
    c.knownDesk = knownDesk;
    return c;
  };
  struct Beside {
    LoginClaim claim;
    PasswordCheck result;  // of the right password, sent while the crowd waits
  };
  struct Case {
    const char* what;
    std::function<LoginClaim(int)> crowd;
    // Serves both as the level to wait for before the others come and as the bound the crowd must
    // not pass.
    int waitingAtMost;  // the crowd's places
    std::vector<Beside> beside;
  };
  // In the first two cases the shared name or address caps the crowd at kPlacesPerClaimant. In the
  // third nobody shares either, so the crowd fills all the common places: lou is refused, while
  // kim's known desk still gets a turn.
  const Case cases[] = {
      {"one name from many addresses",
       [&](int i) { return claim("kim", "192.0.2." + std::to_string(i)); },
       kPlacesPerClaimant,
       {{claim("lou", "198.51.100.1"), PasswordCheck::Accepted},
        {claim("kim", "198.51.100.2", true), PasswordCheck::Accepted}}},
      {"many names from one address",
       [&](int i) { return claim("user-" + std::to_string(i), "192.0.2.1"); },
       kPlacesPerClaimant,
       {{claim("lou", "198.51.100.1"), PasswordCheck::Accepted}}},
      {"many names from many addresses, every common place taken",
       [&](int i) { return claim("user-" + std::to_string(i), "192.0.2." + std::to_string(i)); },
       kMaxWaitingChecks,
       {{claim("lou", "198.51.100.1"), PasswordCheck::Busy},
        {claim("kim", "198.51.100.2", true), PasswordCheck::Accepted}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int crowdSize = 80;
    // Filled completely before a thread starts, because the threads keep pointers to the elements
    // and a growing vector would move them.
    std::vector<LoginClaim> claims;
    for (int i = 0; i < crowdSize; ++i) claims.push_back(c.crowd(i));
    std::vector<PasswordCheck> results(crowdSize);
    // Holds the threads back until all 80 have started, so that they arrive as one crowd.
    std::latch go(crowdSize);
    std::vector<std::thread> crowd;
    for (int i = 0; i < crowdSize; ++i)
      crowd.emplace_back([&, i] {
        go.arrive_and_wait();
        results[i] = checkPassword(2, "", slow, kPasswordFormHashed, "guess", &claims[i]);
      });
    // The crowd in its places: then the others come.
    const bool inPlace = qarv::test::waitFor([&] { return derivationFigures().waiting >= c.waitingAtMost; }, 20000);
    // An expectation and not an assertion: returning here would destroy threads not yet joined,
    // which ends the whole program.
    EXPECT_TRUE(inPlace);
    EXPECT_LE(derivationFigures().waiting, c.waitingAtMost);
    for (const Beside& b : c.beside)
      EXPECT_EQ(checkPassword(2, "", stored, kPasswordFormHashed, "typed-pw", &b.claim), b.result)
          << b.claim.name << " from " << b.claim.address;
    // The joins must come before the results are read and before claims, results and the latch go
    // out of scope at the end of the case.
    for (std::thread& t : crowd) t.join();
    int busy = 0;
    for (PasswordCheck r : results) {
      EXPECT_NE(r, PasswordCheck::Accepted);
      busy += r == PasswordCheck::Busy;
    }
    EXPECT_GE(busy, crowdSize / 2) << "beyond its share the crowd is refused at once";
  }
}

// A name's delay is spent outside the waiting places, a few at once, and never by a known desk.
TEST(Passwords, ANamesDelayIsSpentOutsideTheWaitingPlacesAndNotByAKnownDesk) {
  const std::string stored = hashCredential(encodePassword(2, "typed-pw", 0));
  // All 20 claims share the name but have different addresses, so only the name's share can limit
  // them.
  const int crowdSize = 20;
  std::vector<LoginClaim> claims(crowdSize);
  for (int i = 0; i < crowdSize; ++i) {
    claims[i].name = "kim";
    claims[i].address = "192.0.2." + std::to_string(i);
    claims[i].delay = std::chrono::seconds(3);
  }
  std::vector<PasswordCheck> results(crowdSize);
  std::vector<std::thread> crowd;
  for (int i = 0; i < crowdSize; ++i)
    crowd.emplace_back([&, i] { results[i] = checkPassword(2, "", stored, kPasswordFormHashed, "guess", &claims[i]); });
  // The delay of 3 seconds keeps these places occupied while the lines below run.
  EXPECT_TRUE(qarv::test::waitFor([] { return derivationFigures().delayed == kPlacesPerClaimant; }, 20000));
  EXPECT_EQ(derivationFigures().waiting, 0) << "the delayed hold no waiting place";
  LoginClaim desk;
  desk.name = "kim";
  desk.address = "198.51.100.2";
  // The desk carries the same delay as the crowd, so only this flag can spare it the wait.
  desk.knownDesk = true;
  desk.delay = std::chrono::seconds(3);
  // The name's delayed places are all taken: only a check that spends no delay gets through now.
  EXPECT_EQ(checkPassword(2, "", stored, kPasswordFormHashed, "typed-pw", &desk), PasswordCheck::Accepted);
  // Still full after the desk's check, which shows that it got through during the crowd's delay
  // and not after it.
  EXPECT_EQ(derivationFigures().delayed, kPlacesPerClaimant);
  for (std::thread& t : crowd) t.join();
  const int busy = static_cast<int>(std::count(results.begin(), results.end(), PasswordCheck::Busy));
  // Those without a delayed place are refused and do not queue for one.
  EXPECT_EQ(busy, crowdSize - kPlacesPerClaimant);
}

TEST(Ipv4, TheOperatorFormsRule) {
  // Covers too few and too many parts, empty parts, a part above 255 or of four digits, foreign
  // characters, spaces at either end and IPv6.
  for (const char* bad : {"1.2.3", "10.20.30", "10.20.30.", "10..20.30", "256.1.1.1", "1.2.3.4.5", "1234.1.1.1",
                          "1.2.3.a", " 1.2.3.4", "1.2.3.4 ", "", "::1"})
    EXPECT_FALSE(parseDottedIpv4(bad)) << bad;
  // The value 0 is a valid address, so a failure has to show as an empty result and not as 0.
  EXPECT_EQ(parseDottedIpv4("0.0.0.0"), 0u);
  EXPECT_EQ(parseDottedIpv4("255.255.255.255"), 0xFFFFFFFFu);
  // The last part, 010, is ten (0x0A) and not octal eight.
  EXPECT_EQ(parseDottedIpv4("001.002.003.010"), 0x0102030Au);  // leading zeros are decimal
  // The first part is the most significant, so values order as addresses do; as text, 9 would sort
  // after 10.
  EXPECT_LT(*parseDottedIpv4("9.255.255.255"), *parseDottedIpv4("10.0.0.1"));
}

}  // namespace
}  // namespace admin
