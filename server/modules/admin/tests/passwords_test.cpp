// Password encodings and the dotted IPv4 rule.
#include <gtest/gtest.h>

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
