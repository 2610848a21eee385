#include "platform/toolbelt/secrets.h"

#include <string.h>

extern "C" int qarv_same_secret(const char* sent, const char* expected, size_t expected_length) {
  if (!sent || (!expected && expected_length)) return 0;
  size_t n = strlen(sent);
  // volatile: the compiler may not turn the loop into one that stops at the first difference.
  volatile unsigned diff = n != expected_length;
  for (size_t i = 0; i < expected_length; ++i)
    diff = diff | (static_cast<unsigned char>(i < n ? sent[i] : 0) ^ static_cast<unsigned char>(expected[i]));
  return diff == 0 ? 1 : 0;
}
