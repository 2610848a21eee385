#include "platform/toolbelt/encrypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

std::string enc(const std::string& text, unsigned short key = TOOLBELT_DEFAULT_PASSWORD_KEY) {
  char out[50] = {};
  int n = encrypt(text.data(), static_cast<int>(text.size()), key, out, 50);
  EXPECT_GT(n, 0);
  return std::string(out, strnlen(out, 50));
}

// Stored operator passwords depend on these values: a change of the transform locks everyone out.
TEST(Encrypt, KnownValues) {
  EXPECT_EQ(enc("secret1"), "nnNDcZQHDALlyU+FSe/C+746vh0obvaETMHWYOiFa+0=");
  EXPECT_EQ(enc(""), "hCoJWRjjy01mgn/TTLQu4tX36QGzAHSDNvWoEK02iQc=");
  EXPECT_EQ(enc("secret1", 1), "U9PsibEggiSKNUQtTqKVcbslBZ8HHWm9aSv/c0ip5dA=");
}

// What the password form, the lock screen and the administration module rely on.
TEST(Encrypt, DeterministicPrintableAndWithin50Bytes) {
  std::set<std::string> seen;
  for (const std::string pw : {"abcdef", "ABCDEF", "abcdeg", "12345678901234567890", "pass word;#=", "\xe5\xaf\x86\xe7\xa0\x81xx"}) {
    char out[60];
    memset(out, 0x7F, sizeof out);
    int n = encrypt(pw.data(), static_cast<int>(pw.size()), 40768, out, 50);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 50);
    EXPECT_EQ(out[n], '\0');
    for (int i = 0; i < n; ++i) EXPECT_TRUE(isprint(static_cast<unsigned char>(out[i]))) << pw;
    EXPECT_EQ(std::string(out + 50, 10), std::string(10, '\x7F'));
    EXPECT_EQ(enc(pw), std::string(out)) << "same text, same key, same result";
    seen.insert(out);
  }
  EXPECT_EQ(seen.size(), 6u) << "different passwords, different results";
}

TEST(Encrypt, KeyChangesResult) { EXPECT_NE(enc("abcdef", 40768), enc("abcdef", 40769)); }

TEST(Encrypt, LengthCountsNotTheTerminator) {
  const char text[] = "abcdef\0zz";
  char a[50], b[50];
  encrypt(text, 6, 40768, a, 50);
  encrypt(text, 9, 40768, b, 50);
  EXPECT_STREQ(a, enc("abcdef").c_str());
  EXPECT_STRNE(a, b);
}

TEST(Encrypt, SmallOrBadOutput) {
  char out[8];
  EXPECT_EQ(encrypt("abcdef", 6, 1, out, 8), 7);
  EXPECT_EQ(std::string(out), enc("abcdef", 1).substr(0, 7));
  EXPECT_EQ(encrypt("abcdef", 6, 1, nullptr, 50), -1);
  EXPECT_EQ(encrypt("abcdef", 6, 1, out, 0), -1);
  EXPECT_EQ(encrypt("abcdef", -1, 1, out, 8), -1);
  EXPECT_STREQ(out, "");
}

}  // namespace
