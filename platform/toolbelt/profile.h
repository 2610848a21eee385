#pragma once
// The profile-file calls of the programs (a value, a number, a write), over the same settings-file
// code as ini.h. Each call opens, reads or changes and (for writes) saves the file at once.
// A relative path is taken from the working directory. Names match without regard to case.

#ifdef __cplusplus
extern "C" {
#endif

// Copies the key's value, or the default (null: empty; trailing blanks dropped) when the file
// or the key is missing, into out, cut to size - 1 characters and zero-terminated; returns the
// number of characters copied. A null section lists the section names, a null key the key names
// of the section: each name zero-terminated, the list ended by one more zero; a list that does
// not fit is cut and ended by two zeros, and size - 2 is returned. Nothing for a null out or
// size 0 (returns 0).
unsigned int GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                                      char* out, unsigned int size, const char* file);
// The value's leading decimal number: the default when the file or the key is missing, 0 for a
// value that does not begin with a digit and for a negative number.
unsigned int GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file);
// Sets the key (creating the file, not its folder, when missing); a null value removes the key,
// a null key the whole section. Non-zero on success; 0 for a null section or file, a value or
// name the file cannot carry, an unreadable file or a failed save (the file then stays as it was).
int WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file);

#ifdef __cplusplus
}
#endif
