// storepassword FILE SECTION KEY: writes the protected form of the password read from standard
// input under [SECTION] KEY of the settings file FILE (created when missing). The password is
// never echoed; one trailing line break is dropped, so "echo secret |" works as well as printf.
// Exit status: 0 stored, 1 usage, 2 the password or the file could not be handled.

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/profile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: printf '%%s' PASSWORD | %s FILE SECTION KEY\n", argv[0]);
    return 1;
  }
  std::string plain;
  char buf[256];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      perror("storepassword: reading the password");
      return 2;
    }
    plain.append(buf, static_cast<size_t>(n));
    if (plain.size() > 4096) break;  // far beyond any storable password
  }
  OPENSSL_cleanse(buf, sizeof buf);
  if (!plain.empty() && plain.back() == '\n') plain.pop_back();
  if (!plain.empty() && plain.back() == '\r') plain.pop_back();
  if (plain.find('\0') != std::string::npos) {
    fprintf(stderr, "storepassword: the password holds a zero byte\n");
    return 2;
  }
  if (plain.size() > PASSWORD_STORE_MAX_PLAIN) {
    fprintf(stderr, "storepassword: the password is longer than %d characters\n", PASSWORD_STORE_MAX_PLAIN);
    return 2;
  }
  std::string stored;
  bool ok = toolbelt::passwordToStored(plain, stored);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) {
    fprintf(stderr, "storepassword: cannot use the machine key %s\n", toolbelt::machineKeyPath().c_str());
    return 2;
  }
  if (!WritePrivateProfileStringA(argv[2], argv[3], stored.c_str(), argv[1])) {
    fprintf(stderr, "storepassword: cannot write [%s] %s into %s\n", argv[2], argv[3], argv[1]);
    return 2;
  }
  return 0;
}
