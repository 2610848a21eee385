#pragma once
// Error objects handed back by the HTTP layer: a code and a text, released by the receiver.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct herror_s* herror_t;

herror_t herror_new(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text of the error ("" for a null handle).
const char* herror_message(herror_t err);
int herror_code(herror_t err);
void herror_release(herror_t err);

#ifdef __cplusplus
}
#endif
