// Password encodings and the dotted IPv4 rule.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/toolbelt/encrypt.h"
#include "server/modules/admin/ipv4.h"
#include "server/modules/admin/passwords.h"

namespace admin {
namespace {

TEST(Passwords, EncodingsOfTheThreeAlgorithms) {
  EXPECT_EQ(encodePassword(2, "password", 0), "5F4DCC3B5AA765D61D8327DEB882CF99");
  EXPECT_EQ(encodePassword(1, "abcdef", 0), "YWJjZGVm");
  EXPECT_EQ(encodePassword(1, std::string(20, 'x'), 0).size(), 28u);
  char expected[50] = {};
  encrypt("secret", 6, TOOLBELT_DEFAULT_PASSWORD_KEY, expected, sizeof expected);
  EXPECT_EQ(encodePassword(0, "secret", TOOLBELT_DEFAULT_PASSWORD_KEY), expected);
  EXPECT_NE(encodePassword(0, "secret", 1234), expected);
  EXPECT_EQ(encodePassword(3, "secret", 0), "");
  EXPECT_EQ(encodePassword(-1, "secret", 0), "");
}

TEST(Passwords, KeyTextAndAcceptance) {
  EXPECT_EQ(passwordKeyOf("1234"), 1234);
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
    const std::string stored = hashCredential(credential(c.algorithm, typed));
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
  std::vector<PasswordCheck> results(crowdSize);
  for (int i = 0; i < crowdSize; ++i)
    crowd.emplace_back([&, i] { results[i] = checkPassword(2, "", stored, kPasswordFormHashed, "guess"); });
  for (std::thread& t : crowd) t.join();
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

TEST(Ipv4, TheOperatorFormsRule) {
  for (const char* bad : {"1.2.3", "10.20.30", "10.20.30.", "10..20.30", "256.1.1.1", "1.2.3.4.5", "1234.1.1.1",
                          "1.2.3.a", " 1.2.3.4", "1.2.3.4 ", "", "::1"})
    EXPECT_FALSE(parseDottedIpv4(bad)) << bad;
  EXPECT_EQ(parseDottedIpv4("0.0.0.0"), 0u);
  EXPECT_EQ(parseDottedIpv4("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(parseDottedIpv4("001.002.003.010"), 0x0102030Au);  // leading zeros are decimal
  EXPECT_LT(*parseDottedIpv4("9.255.255.255"), *parseDottedIpv4("10.0.0.1"));
}

}  // namespace
}  // namespace admin
