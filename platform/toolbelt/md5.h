#pragma once
// MD5 message digest (RFC 1321), in the reference implementation's three calls.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MD5Context {
  uint32_t state[4];
  uint64_t bitCount;
  unsigned char buffer[64];
} MD5Context;

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, unsigned int length);
// Writes the 16 digest bytes and wipes the context.
void MD5Final(unsigned char digest[16], MD5Context* context);

#ifdef __cplusplus
}
#endif
