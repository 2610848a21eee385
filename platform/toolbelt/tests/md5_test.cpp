/*
 * Feeds texts to the MD5 context calls and compares the hex digests, first with the values of the
 * RFC 1321 suite, then with what OpenSSL computes for the same bytes. Both tests go through one
 * helper that cuts the input into pieces, so the buffering between updates is tested along with
 * the hash.
 */
#include "platform/toolbelt/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const unsigned char* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string md5Hex(const std::string& data, size_t chunk = 0) {
  MD5Context ctx;
  MD5Init(&ctx);
  // Zero asks for the whole text in one piece; a step left at zero would never move the loop on.
  // Empty data makes no MD5Update call, just init and final.
  if (chunk == 0) chunk = data.size() ? data.size() : 1;
  for (size_t i = 0; i < data.size(); i += chunk) {
    MD5Update(&ctx, data.data() + i, static_cast<unsigned>(std::min(chunk, data.size() - i)));
  }
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return hex(digest, 16);
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) {
    EXPECT_EQ(md5Hex(v.text), v.digest) << v.text;
    EXPECT_EQ(md5Hex(v.text, 1), v.digest) << "byte by byte: " << v.text;
  }
}

// Lengths around the 56- and 64-byte padding edges, in pieces of every size, against OpenSSL.
TEST(Md5, AgreesWithOpenSslAcrossBlockEdges) {
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string data;
    // The factor 7 runs through all 256 byte values before repeating, so neighbouring 64-byte
    // blocks differ and a swapped or skipped one changes the digest.
    for (size_t i = 0; i < len; ++i) data.push_back(static_cast<char>(i * 7 + 3));
    unsigned char ref[16];
    unsigned refLen = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), ref, &refLen, EVP_md5(), nullptr), 1);
    for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 0u}) EXPECT_EQ(md5Hex(data, chunk), hex(ref, 16)) << len << "/" << chunk;
  }
}

}  // namespace
