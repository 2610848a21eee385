#pragma once
// Comparing a secret that a peer sent with the one expected, in a time that does not depend on where
// (or whether) they differ: a timing difference would let a peer guess the secret byte by byte.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the zero-terminated text sent equals the expected bytes exactly, else 0. The time depends only on the
// expected length (and the sent text's length, which the peer knows); sent may be null (0).
int qarv_same_secret(const char* sent, const char* expected, size_t expected_length);

#ifdef __cplusplus
}
#endif
