#include "platform/toolbelt/base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool skippable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes into a sink of bytes; stops with false at the first byte the sink refuses or at a
// character that is no Base64. After padding only padding and blanks may follow.
template <typename Sink>
bool decode(std::string_view text, Sink&& put) {
  unsigned int acc = 0;
  int bits = 0;
  bool padded = false;
  for (char c : text) {
    if (skippable(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int v = sextet(c);
    if (v < 0 || padded) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (!put(static_cast<unsigned char>((acc >> bits) & 0xFF))) return false;
    }
  }
  return true;
}

struct DecodeResult {
  size_t written;
  bool ok;
};

DecodeResult decodeInto(const char* text, unsigned char* out, size_t outSize) {
  size_t n = 0;
  if (!text) return {0, true};
  bool ok = decode(text, [&](unsigned char b) {
    if (n >= outSize) return false;
    out[n++] = b;
    return true;
  });
  return {n, ok};
}

}  // namespace

extern "C" {

size_t base64_encoded_length(size_t n) { return (n + 2) / 3 * 4; }

int base64_encode_bounded(const void* data, size_t length, char* out, size_t outSize) {
  if (!out || outSize == 0) return -1;
  size_t need = base64_encoded_length(length);
  if (need + 1 > outSize || need > 0x7FFFFFFF || (!data && length > 0)) {
    out[0] = '\0';
    return -1;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (length - i == 1) {
    unsigned v = in[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = '\0';
  return static_cast<int>(need);
}

int base64_decode_bounded(const char* text, void* out, size_t outSize) {
  DecodeResult r = decodeInto(text, static_cast<unsigned char*>(out), outSize);
  return r.ok ? static_cast<int>(r.written) : -1;
}

int base64_encode_string(const char* text, char* out) {
  if (!out) return -1;
  if (!text) text = "";
  return base64_encode_bounded(text, strlen(text), out, 50);
}

int base64_decode_string(const char* text, char* out) {
  if (!out) return -1;
  // One byte stays for the terminator, so the result is a text of at most 79 characters.
  DecodeResult r = decodeInto(text, reinterpret_cast<unsigned char*>(out), 79);
  out[r.written] = '\0';
  return r.ok ? static_cast<int>(r.written) : -1;
}

}  // extern "C"

namespace toolbelt {

std::string base64Encode(std::string_view bytes) {
  std::string out(base64_encoded_length(bytes.size()) + 1, '\0');
  base64_encode_bounded(bytes.data(), bytes.size(), out.data(), out.size());
  out.pop_back();
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  if (!decode(text, [&](unsigned char b) {
        out.push_back(static_cast<char>(b));
        return true;
      })) {
    return std::nullopt;
  }
  return out;
}

}  // namespace toolbelt
