#include "platform/toolbelt/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const Vector& v : kRfc4648) {
    char out[50] = {};
    EXPECT_EQ(base64_encode_string(v.plain, out), static_cast<int>(strlen(v.encoded)));
    EXPECT_STREQ(out, v.encoded);
    char back[80] = {};
    EXPECT_EQ(base64_decode_string(v.encoded, back), static_cast<int>(strlen(v.plain)));
    EXPECT_STREQ(back, v.plain);
    EXPECT_EQ(toolbelt::base64Encode(v.plain), v.encoded);
    EXPECT_EQ(toolbelt::base64Decode(v.encoded), std::string(v.plain));
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  std::string text = toolbelt::base64Encode(bytes);
  EXPECT_EQ(text.size(), base64_encoded_length(256));
  EXPECT_EQ(toolbelt::base64Decode(text), bytes);
}

TEST(Base64, FactoryPasswordsDecode) {
  char area[80] = {};
  EXPECT_EQ(base64_decode_string("Qk5wYg==", area), 4);
  EXPECT_STREQ(area, "BNpb");
  char db[80] = {};
  EXPECT_EQ(base64_decode_string("Vx7kPq2rMw==", db), 7);
  EXPECT_EQ(std::string(db), std::string("\x57\x1e\xe4\x3e\xad\xab\x33"));
}

TEST(Base64, PasswordFormAreaOf50BytesIsNeverOverrun) {
  // 36 bytes need 48 characters and fit; 37 need 52 and give the empty text.
  for (size_t len : {20u, 36u, 37u, 200u}) {
    char area[64];
    memset(area, 0, 50);
    memset(area + 50, 0x7F, 14);
    std::string text(len, 'p');
    int n = base64_encode_string(text.c_str(), area);
    if (len <= 36) {
      EXPECT_EQ(n, static_cast<int>(base64_encoded_length(len)));
      EXPECT_EQ(toolbelt::base64Decode(area), text);
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_STREQ(area, "");
    }
    EXPECT_EQ(std::string(area + 50, 14), std::string(14, '\x7F')) << len;
  }
}

TEST(Base64, SettingsAreaOf80BytesKeeps79Bytes) {
  std::string longText = toolbelt::base64Encode(std::string(100, 'a'));
  char area[96];
  memset(area, 0, 80);
  memset(area + 80, 0x7F, 16);
  EXPECT_EQ(base64_decode_string(longText.c_str(), area), -1);
  EXPECT_EQ(std::string(area), std::string(79, 'a'));
  EXPECT_EQ(std::string(area + 80, 16), std::string(16, '\x7F'));
}

struct DecodeCase {
  const char* text;
  int result;
  const char* decoded;  // what the area holds up to its first zero
};

TEST(Base64, DecodeOfBadTextKeepsWhatCameBefore) {
  const DecodeCase cases[] = {
      {"Zm9v!Zm9v", -1, "foo"},      // not an alphabet character
      {"Zm9vYg==Zg==", -1, "foob"},  // data after padding
      {"Zm9v\r\nYmFy", 6, "foobar"},  // line breaks are skipped
      {" Zm9vYg ", 4, "foob"},        // padding is optional
      {"", 0, ""},
      {"====", 0, ""},
  };
  for (const DecodeCase& c : cases) {
    char area[80] = {};
    EXPECT_EQ(base64_decode_string(c.text, area), c.result) << c.text;
    EXPECT_STREQ(area, c.decoded) << c.text;
  }
  EXPECT_FALSE(toolbelt::base64Decode("Zm9v!").has_value());
  char area[80] = {};
  EXPECT_EQ(base64_decode_string(nullptr, area), 0);
  EXPECT_EQ(base64_encode_string(nullptr, area), 0);
  EXPECT_EQ(base64_decode_string("Zg==", nullptr), -1);
}

TEST(Base64, BoundedFormsRespectTheirSizes) {
  char out[9];
  EXPECT_EQ(base64_encode_bounded("foobar", 6, out, 9), 8);
  EXPECT_STREQ(out, "Zm9vYmFy");
  EXPECT_EQ(base64_encode_bounded("foobar", 6, out, 8), -1);  // no room for the zero
  EXPECT_STREQ(out, "");
  unsigned char bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(base64_decode_bounded("Zm9vYmFy", bytes, 3), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "foo\xAA");
  EXPECT_EQ(base64_decode_bounded("Zm9v", bytes, 3), 3);
}

}  // namespace
