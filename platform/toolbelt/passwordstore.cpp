#include "platform/toolbelt/passwordstore.h"

#include <cctype>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/toolbelt/atomicfile.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/secrets.h"

namespace toolbelt {
namespace {

constexpr std::string_view kMarker = "{P1}";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Key bytes that are wiped when they go out of scope.
struct Key {
  unsigned char bytes[kKeySize];
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES-256-GCM fetched once: OpenSSL 3 looks an implicitly named cipher up under a lock at every
// initialisation, which each CPE's proof would take.
const EVP_CIPHER* gcmCipher() {
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched ? fetched : EVP_aes_256_gcm();
}

// The key of the innermost MachineKeyScope of this thread, once read.
struct ScopedKey {
  int depth = 0;
  bool held = false;
  std::string path;
  Key key;
  CipherCtx decrypting;  // set up with the key at the scope's first decryption
};
thread_local ScopedKey tScoped;

bool readKeyFile(const std::string& path, Key& key);

bool readKey(const std::string& path, Key& key) {
  ScopedKey& scoped = tScoped;
  if (scoped.depth > 0 && scoped.held && scoped.path == path) {
    std::memcpy(key.bytes, scoped.key.bytes, kKeySize);
    return true;
  }
  if (!readKeyFile(path, key)) return false;
  if (scoped.depth > 0) {
    scoped.path = path;
    std::memcpy(scoped.key.bytes, key.bytes, kKeySize);
    scoped.held = true;
  }
  return true;
}

bool readKeyFile(const std::string& path, Key& key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize);
  size_t got = 0;
  while (ok && got < kKeySize) {
    ssize_t n = read(fd, key.bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// The first writer of a machine creates the key; of two at once, exactly one file wins and both
// use it. A key file of the wrong size is never replaced: values protected by it would be lost.
bool readOrCreateKey(Key& key) {
  std::string path = machineKeyPath();
  if (readKey(path, key)) return true;
  if (access(path.c_str(), F_OK) == 0) return false;
  Key fresh;
  if (!randomBytes(fresh.bytes, sizeof fresh.bytes)) return false;
  bool created = writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(fresh.bytes), sizeof fresh.bytes), 0600,
      AtomicMode::CreateNew);
  if (!created && errno != EEXIST) return false;
  return readKey(path, key);
}

// A context for AES-256-GCM decryption under the machine key: the scope's, set up once (a list's
// values then cost no key file and no key schedule each), or a fresh one. Null on failure.
EVP_CIPHER_CTX* decryptionContext(CipherCtx& own) {
  ScopedKey& scoped = tScoped;
  if (scoped.depth > 0 && scoped.decrypting) return scoped.decrypting.get();
  Key key;
  if (!readKey(machineKeyPath(), key)) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), gcmCipher(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nullptr) != 1)
    return nullptr;
  CipherCtx& kept = scoped.depth > 0 ? scoped.decrypting : own;
  kept = std::move(ctx);
  return kept.get();
}

// Nothing when the text does not decrypt (no key, another key, a changed text).
std::optional<std::string> decryptChecked(std::string_view protectedText) {
  auto raw = base64Decode(protectedText);
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  CipherCtx own;
  EVP_CIPHER_CTX* ctx = decryptionContext(own);
  if (!ctx) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  size_t cipherLen = raw->size() - kNonceSize - kTagSize;
  std::string plain(cipherLen + 1, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0, finalLen = 0;
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, bytes) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out, &len, bytes + kNonceSize, static_cast<int>(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                const_cast<unsigned char*>(bytes + kNonceSize + cipherLen)) == 1 &&
            EVP_DecryptFinal_ex(ctx, out + len, &finalLen) == 1;
  OPENSSL_cleanse(raw->data(), raw->size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(len + finalLen));
  return plain;
}

std::string decrypt(std::string_view protectedText) { return decryptChecked(protectedText).value_or(std::string()); }

bool encryptText(std::string_view plain, std::string& stored) {
  Key key;
  if (!readOrCreateKey(key)) return false;
  std::string raw(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  if (!randomBytes(bytes, kNonceSize)) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0, finalLen = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), gcmCipher(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, bytes) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMarker.data()),
                              static_cast<int>(kMarker.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + len, &finalLen) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plain.size()) == 1;
  if (!ok) return false;
  stored = std::string(kMarker) + base64Encode(raw);
  return true;
}

// The password ends at its first zero byte and after PASSWORD_READ_MAX_PLAIN characters.
std::string cutPassword(std::string text) {
  size_t zero = text.find('\0');
  size_t end = zero == std::string::npos ? text.size() : zero;
  if (end > PASSWORD_READ_MAX_PLAIN) end = PASSWORD_READ_MAX_PLAIN;
  text.resize(end);
  return text;
}

std::string installationRoot() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "..";
  std::string path(exe, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {
    size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return path;
}

}  // namespace

std::string machineKeyPath() {
  const char* env = getenv("QARV_KEY_FILE");
  if (env && *env) return env;
  std::string root = installationRoot();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return (root == "/" ? std::string() : root) + "/conf/.machine.key";
}

std::string passwordFromStored(std::string_view stored) {
  if (stored.empty()) return {};
  if (stored.substr(0, kMarker.size()) == kMarker) return cutPassword(decrypt(stored.substr(kMarker.size())));
  // Older form: decoded like the settings readers always did, into an 80-byte zero-filled area.
  std::string value(stored);
  char area[80] = {};
  base64_decode_string(value.c_str(), area);
  std::string plain = cutPassword(area);
  OPENSSL_cleanse(area, sizeof area);
  return plain;
}

std::string passwordFromStoredOrClear(std::string_view stored) {
  if (isProtectedStored(stored)) return passwordFromStored(stored);
  return cutPassword(std::string(stored));
}

bool readPasswordFromStoredOrClear(std::string_view stored, std::string& plain) {
  if (!isProtectedStored(stored) && !inProtectedShape(stored)) {
    plain = cutPassword(std::string(stored));
    return true;
  }
  std::optional<std::string> whole = decryptChecked(stored.substr(kMarker.size()));
  plain = whole ? cutPassword(*whole) : std::string();
  if (!whole) return false;
  OPENSSL_cleanse(whole->data(), whole->size());
  return true;
}

bool isProtectedStored(std::string_view stored) { return stored.substr(0, kMarker.size()) == kMarker; }

bool inProtectedShape(std::string_view stored) {
  const size_t first = stored.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  stored.remove_prefix(first);
  auto upper = [](std::string_view t) {
    std::string u(t);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  // A mark of a few characters in braces, or the mark's letters with one brace lost.
  const size_t close = stored.find('}');
  if (stored[0] == '{' && close != std::string_view::npos && close <= 5) return true;
  const std::string head = upper(stored.substr(0, 3));
  return head == "{P1" || head == "P1}";
}

bool passwordToStored(std::string_view plain, std::string& stored) {
  size_t zero = plain.find('\0');
  if (zero != std::string_view::npos) plain = plain.substr(0, zero);
  if (plain.size() > PASSWORD_STORE_MAX_PLAIN) return false;
  return encryptText(plain, stored);
}

MachineKeyScope::MachineKeyScope() { ++tScoped.depth; }

MachineKeyScope::~MachineKeyScope() {
  if (--tScoped.depth > 0) return;
  tScoped.decrypting.reset();
  if (tScoped.held) OPENSSL_cleanse(tScoped.key.bytes, sizeof tScoped.key.bytes);
  tScoped.held = false;
}

bool secretToStored(std::string_view plain, std::string& stored) {
  if (plain.size() > kSecretStoreMaxPlain) return false;
  return encryptText(plain, stored);
}

std::optional<std::string> secretFromStored(std::string_view stored) {
  if (!isProtectedStored(stored)) return std::string(stored);
  std::optional<std::string> plain = decryptChecked(stored.substr(kMarker.size()));
  if (plain && plain->size() > kSecretStoreMaxPlain) plain->resize(kSecretStoreMaxPlain);
  return plain;
}

std::string secretFromStoredOrClear(std::string_view stored) {
  return secretFromStored(stored).value_or(std::string());
}

}  // namespace toolbelt

extern "C" {

int password_from_stored(const char* stored, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  std::string plain = toolbelt::passwordFromStored(stored ? stored : "");
  size_t n = plain.size() < outSize - 1 ? plain.size() : outSize - 1;
  memcpy(out, plain.data(), n);
  out[n] = '\0';
  OPENSSL_cleanse(plain.data(), plain.size());
  return static_cast<int>(n);
}

int password_to_stored(const char* plain, char* out, size_t outSize) {
  if (!out || outSize == 0) return -1;
  out[0] = '\0';
  std::string stored;
  if (!toolbelt::passwordToStored(plain ? plain : "", stored) || stored.size() + 1 > outSize) return -1;
  memcpy(out, stored.c_str(), stored.size() + 1);
  return static_cast<int>(stored.size());
}

const char* ini_get_password_value(ini_t ini, const char* section, const char* key, const char* storedDefault) {
  if (!ini) return "";
  const char* stored = ini_get_string_value(ini, section, key, storedDefault);
  std::string plain = toolbelt::passwordFromStored(stored);
  const char* kept = toolbelt::iniKeepText(ini, plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  return kept;
}

const char* ini_get_password_or_clear_value(ini_t ini, const char* section, const char* key) {
  if (!ini) return "";
  std::string plain = toolbelt::passwordFromStoredOrClear(ini_get_string_value(ini, section, key, ""));
  const char* kept = toolbelt::iniKeepText(ini, plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  return kept;
}

int ini_set_password_value(ini_t ini, const char* section, const char* key, const char* plain) {
  if (!ini) return 0;
  std::string stored;
  if (!toolbelt::passwordToStored(plain ? plain : "", stored)) return 0;
  return ini_set_string_value(ini, section, key, stored.c_str());
}

}  // extern "C"
