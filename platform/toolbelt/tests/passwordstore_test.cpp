/*
 * Checks how passwords and longer secrets are turned into a marked, encrypted text and read back,
 * through the C++ calls, the C calls and the settings-file calls. Each test points QARV_KEY_FILE
 * at a path in its own temporary folder, where no key exists until the first write creates one.
 * Tests then overwrite or delete that file to act as another machine or a lost key. Values without
 * the {P1} mark take one of two paths: the older Base64 form is decoded, while the calls named for
 * clear text return them as they stand.
 */
#include "platform/toolbelt/passwordstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/base64.h"
#include "testfiles.h"

using toolbelt_test::readFile;
using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

// Gives each test a key path of its own, so none of them touches the machine's real key or sees a
// key left by another test. The dir member must stay declared before keyFile, since members are
// initialised in that order and keyFile asks dir for its path.
class PasswordStore : public ::testing::Test {
 protected:
  TempFolder dir{"pwstore"};
  std::string keyFile = dir.file("machine.key");
  void SetUp() override { setenv("QARV_KEY_FILE", keyFile.c_str(), 1); }
  void TearDown() override { unsetenv("QARV_KEY_FILE"); }

  // Protects a password and reports a refusal without stopping the test. The first call in a test
  // also creates the key file, which later steps rely on when they replace or delete it.
  std::string store(const std::string& plain) {
    std::string stored;
    EXPECT_TRUE(toolbelt::passwordToStored(plain, stored)) << plain;
    return stored;
  }
};

TEST_F(PasswordStore, RoundTrip) {
  // The 57 bytes of the last case are the longest password accepted; TooLongPasswordIsRefused
  // shows 58 being turned away.
  const std::string cases[] = {"", "a", "BNpb", "p@ss;word#=[x]", "\xe5\xaf\x86\xe7\xa0\x81", std::string(57, 'z')};
  for (const std::string& plain : cases) {
    std::string stored = store(plain);
    EXPECT_EQ(stored.rfind("{P1}", 0), 0u);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    // The extra one is the terminating zero that the C calls must fit into an area of
    // PASSWORD_STORED_SIZE.
    EXPECT_LE(stored.size() + 1, static_cast<size_t>(PASSWORD_STORED_SIZE));
    // A text as short as "a" can turn up in the Base64 characters by chance, so the search for the
    // plain text is made just for longer ones.
    if (plain.size() > 3) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(toolbelt::passwordFromStored(stored), plain);
  }
}

// Database secrets: whole up to 256 bytes, within the column's size; older rows in the clear read as
// they stand, a damaged protected one as nothing.
TEST_F(PasswordStore, LongSecretsRoundTripWholeAndClearOnesReadAsTheyStand) {
  // The length 10 counts the zero inside "with\0zero" and the literal's own terminator as well, so
  // this secret has a zero byte in the middle and one at its end. Both must survive, which a C
  // string could not show.
  const std::string cases[] = {"", "cr-pw", std::string("with\0zero", 10), std::string(256, 'q')};
  for (const std::string& plain : cases) {
    std::string stored;
    ASSERT_TRUE(toolbelt::secretToStored(plain, stored)) << plain.size();
    EXPECT_TRUE(toolbelt::isProtectedStored(stored));
    EXPECT_LE(stored.size(), toolbelt::kSecretStoredChars);
    if (plain.size() > 3) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(toolbelt::secretFromStoredOrClear(stored), plain);
  }
  // A preset value shows that a refused call leaves its output alone instead of clearing it.
  std::string stored = "untouched";
  EXPECT_FALSE(toolbelt::secretToStored(std::string(257, 'q'), stored)) << "longer than any column holds";
  EXPECT_EQ(stored, "untouched");
  EXPECT_EQ(toolbelt::secretFromStoredOrClear("old clear pw"), "old clear pw");
  EXPECT_EQ(toolbelt::secretFromStoredOrClear("{P1}bm90IGEgc2VjcmV0"), "");
}

// A protected value that does not decrypt is no password: the reader says so instead of giving the
// empty text, which would then pass as the empty password.
TEST_F(PasswordStore, AValueThatDoesNotDecryptIsNoPassword) {
  const std::string protectedForm = store("acs;secret"), emptyForm = store("");
  struct Case {
    const char* what;
    std::string stored;
    bool readable;
    std::string plain;
  };
  const Case cases[] = {
      {"protected", protectedForm, true, "acs;secret"},
      {"the empty password, protected", emptyForm, true, ""},
      {"clear", "acs-pass", true, "acs-pass"},
      {"empty", "", true, ""},
      {"damaged protected", protectedForm.substr(0, protectedForm.size() - 4), false, ""},
      {"a clear password that begins with the mark", "{P1}hunter2", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reader has to overwrite this even when it fails: the unreadable cases expect false
    // together with an empty text, so no earlier content passes for the password.
    std::string plain = "left over";
    EXPECT_EQ(toolbelt::readPasswordFromStoredOrClear(c.stored, plain), c.readable);
    EXPECT_EQ(plain, c.plain);
  }
  // Has the 32 bytes of a proper key, so the reads below fail on decryption and not on the key's
  // size. The clear password needs no key and is still read.
  writeFile(keyFile, std::string(32, 'k'));  // another machine's key
  std::string plain;
  EXPECT_FALSE(toolbelt::readPasswordFromStoredOrClear(protectedForm, plain));
  EXPECT_FALSE(toolbelt::readPasswordFromStoredOrClear(emptyForm, plain));
  EXPECT_TRUE(toolbelt::readPasswordFromStoredOrClear("acs-pass", plain));
}

// Within a scope the key is read once: values written and read there round-trip, a damaged one still
// reads as nothing, and a key changed meanwhile counts again once the scope has ended.
TEST_F(PasswordStore, AKeyScopeReadsTheKeyOnceForManyValues) {
  std::string first, second;
  // Written before the scope opens, so the key file already exists by then and the value must be
  // readable inside the scope as well as outside it.
  ASSERT_TRUE(toolbelt::secretToStored("cr-one", first));
  {
    const toolbelt::MachineKeyScope scope;
    ASSERT_TRUE(toolbelt::secretToStored("cr-two", second));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(toolbelt::secretFromStoredOrClear(first), "cr-one");
      EXPECT_EQ(toolbelt::secretFromStoredOrClear("{P1}bm90IGEgc2VjcmV0"), "");
      EXPECT_EQ(toolbelt::secretFromStoredOrClear(second), "cr-two");
    }
    // A second scope opened inside the first must not disturb it; password calls go through the
    // same key as the secret calls above.
    const toolbelt::MachineKeyScope nested;
    EXPECT_EQ(toolbelt::passwordFromStored(store("in-scope")), "in-scope");
  }
  // The block above has ended both scopes, so this new key must take effect at once and the value
  // written under the old one becomes unreadable.
  writeFile(keyFile, std::string(32, 'k'));  // another machine's key
  EXPECT_EQ(toolbelt::secretFromStoredOrClear(first), "");
}

// Where a value that does not decrypt must not pass for a secret, it reads as nothing at all, never
// as the empty secret; an empty secret protected, and a clear one, read as they are.
TEST_F(PasswordStore, ASecretThatDoesNotDecryptIsNoSecretAtAll) {
  std::string empty, mine;
  ASSERT_TRUE(toolbelt::secretToStored("", empty));
  ASSERT_TRUE(toolbelt::secretToStored("cr-mine", mine));
  EXPECT_EQ(toolbelt::secretFromStored(empty), std::optional<std::string>(""));
  EXPECT_EQ(toolbelt::secretFromStored(mine), std::optional<std::string>("cr-mine"));
  EXPECT_EQ(toolbelt::secretFromStored("old clear pw"), std::optional<std::string>("old clear pw"));
  EXPECT_EQ(toolbelt::secretFromStored(""), std::optional<std::string>(""));
  // An optional that holds an empty string converts to true, so these checks pass for a missing
  // value alone. That keeps a damaged secret apart from the protected empty one read above.
  EXPECT_FALSE(toolbelt::secretFromStored("{P1}bm90IGEgc2VjcmV0"));
  EXPECT_FALSE(toolbelt::secretFromStored("{P1}"));
  writeFile(keyFile, std::string(32, 'k'));  // another machine's key
  EXPECT_FALSE(toolbelt::secretFromStored(mine));
  EXPECT_FALSE(toolbelt::secretFromStored(empty));
  unlink(keyFile.c_str());  // no key at all
  EXPECT_FALSE(toolbelt::secretFromStored(mine));
}

// Because of the nonce, equal passwords give different stored texts, so two stored values can't be
// compared to find out whether the passwords match; both have to be decrypted first.
TEST_F(PasswordStore, EachWriteUsesAFreshNonce) {
  std::string a = store("secret"), b = store("secret");
  EXPECT_NE(a, b);
  EXPECT_EQ(toolbelt::passwordFromStored(a), toolbelt::passwordFromStored(b));
}

TEST_F(PasswordStore, FirstWriteCreatesPrivateKeyFileOnce) {
  EXPECT_EQ(toolbelt::machineKeyPath(), keyFile);
  store("x");
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the comparison
  // demands exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::string key = readFile(keyFile);
  std::string stored = store("y");
  EXPECT_EQ(readFile(keyFile), key) << "the key is kept";
  EXPECT_EQ(toolbelt::passwordFromStored(stored), "y");
}

// Eight threads start with no key file, so several may try to create it at once. If two went on
// with different keys, some of the values could not be read back afterwards. The vector has its
// full size beforehand and each thread writes its own element, so the results need no lock.
TEST_F(PasswordStore, ConcurrentFirstWritersAgreeOnOneKey) {
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back([&, i] { toolbelt::passwordToStored("pw" + std::to_string(i), stored[i]); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(toolbelt::passwordFromStored(stored[i]), "pw" + std::to_string(i));
  // The key is the one file left in the folder, so a writer that lost the race leaves no temporary
  // file behind.
  EXPECT_EQ(toolbelt_test::listFolder(dir.path()).size(), 1u);
}

TEST_F(PasswordStore, TooLongPasswordIsRefused) {
  std::string stored = "unchanged";
  EXPECT_FALSE(toolbelt::passwordToStored(std::string(58, 'a'), stored));
  EXPECT_EQ(stored, "unchanged");
  char out[PASSWORD_STORED_SIZE];
  // Unlike the C++ call, which leaves its output as it was, the C call empties the area on
  // refusal, so the caller finds a terminated string there.
  EXPECT_EQ(password_to_stored(std::string(58, 'a').c_str(), out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_GT(password_to_stored(std::string(57, 'a').c_str(), out, sizeof out), 0);
  // Even one letter needs room for the mark, the nonce, the ciphertext, the tag and the
  // terminator, more than 20 bytes give.
  EXPECT_EQ(password_to_stored("a", out, 20), -1) << "area too small";
}

struct LegacyCase {
  std::string stored;
  std::string plain;
};

// Without the mark the text is taken as plain Base64 and needs no key. The result is cut as a C
// string in an 80-byte area would be: 100 letters come back as 79, and "ab\0cd" ends at its zero
// as "ab".
TEST_F(PasswordStore, OlderBase64FormIsRead) {
  const LegacyCase cases[] = {
      {"Vx7kPq2rMw==", std::string("\x57\x1e\xe4\x3e\xad\xab\x33")},  // factory database password
      {"Qk5wYg==", "BNpb"},                                            // factory CPE and file password
      {"", ""},
      {toolbelt::base64Encode(std::string(100, 'a')), std::string(79, 'a')},
      {toolbelt::base64Encode(std::string("ab\0cd", 5)), "ab"},
      {"Zm9v!!", "foo"},  // what the decoder yields
  };
  for (const LegacyCase& c : cases) EXPECT_EQ(toolbelt::passwordFromStored(c.stored), c.plain) << c.stored;
  EXPECT_NE(access(keyFile.c_str(), F_OK), 0) << "reading never creates the key";
}

TEST_F(PasswordStore, MissingKeyFileGivesEmptyPassword) {
  std::string stored = store("secret");
  ASSERT_EQ(unlink(keyFile.c_str()), 0);
  EXPECT_EQ(toolbelt::passwordFromStored(stored), "");
  // A key made while reading could not decrypt the old value anyway, so the read gives the empty
  // text and leaves the file absent.
  EXPECT_NE(access(keyFile.c_str(), F_OK), 0);
}

TEST_F(PasswordStore, ChangedOrForeignValuesGiveEmptyPassword) {
  std::string stored = store("secret-password");
  // Skips the four characters of the mark to reach the bytes behind the Base64.
  auto raw = toolbelt::base64Decode(stored.substr(4));
  ASSERT_TRUE(raw);
  std::vector<std::string> bad;
  for (size_t at : {size_t{0}, size_t{12}, raw->size() - 1}) {  // nonce, ciphertext, tag
    // Each round starts from an untouched copy and flips a single bit, so every part has to be
    // covered by the authentication on its own.
    std::string changed = *raw;
    changed[at] ^= 1;
    bad.push_back("{P1}" + toolbelt::base64Encode(changed));
  }
  bad.push_back(stored.substr(0, stored.size() - 8));
  bad.push_back("{P1}");
  bad.push_back("{P1}not base64!");
  // Valid Base64 this time, but its five bytes are too few to hold a nonce and a tag.
  bad.push_back("{P1}" + toolbelt::base64Encode("short"));
  for (const std::string& b : bad) EXPECT_EQ(toolbelt::passwordFromStored(b), "") << b;

  writeFile(keyFile, std::string(32, 'k'));  // another machine's key
  EXPECT_EQ(toolbelt::passwordFromStored(stored), "");
}

// Nine bytes are no key. Replacing the file would make everything stored under the real key
// unreadable for good, so the write fails and leaves it for someone to restore.
TEST_F(PasswordStore, DamagedKeyFileIsNeitherUsedNorReplaced) {
  writeFile(keyFile, "short key");
  std::string stored;
  EXPECT_FALSE(toolbelt::passwordToStored("secret", stored));
  EXPECT_EQ(readFile(keyFile), "short key");
  TearDown();
  // The parent folders do not exist, so no key can be created and the write has to fail. The
  // fixture's own TearDown later clears this setting too.
  setenv("QARV_KEY_FILE", dir.file("no/such/folder/key").c_str(), 1);
  EXPECT_FALSE(toolbelt::passwordToStored("secret", stored));
}

// Four bytes hold three characters and the terminator, and the result counts what was copied:
// "BNpb" gives "BNp" and 3. A null stored value reads as the empty password.
TEST_F(PasswordStore, CAreaIsCut) {
  char out[4];
  EXPECT_EQ(password_from_stored("Qk5wYg==", out, sizeof out), 3);
  EXPECT_STREQ(out, "BNp");
  char full[80];
  EXPECT_EQ(password_from_stored(nullptr, full, sizeof full), 0);
  EXPECT_STREQ(full, "");
}

TEST_F(PasswordStore, SettingsFileKeys) {
  std::string path = dir.file("server.ini");
  writeFile(path, "[CORE]\nDataBaseUser=root\n[CWMPD]\nSSLCertPassword=\n");
  ini_t ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr);
  // The key is absent, so the default applies, and it is given in stored form and decoded like a
  // value from the file. Below, SSLCertPassword is present but empty, and that wins over its
  // default.
  EXPECT_EQ(std::string(ini_get_password_value(ini, "CORE", "DataBasePWD", "Vx7kPq2rMw==")),
            std::string("\x57\x1e\xe4\x3e\xad\xab\x33"));
  EXPECT_STREQ(ini_get_password_value(ini, "CWMPD", "SSLCertPassword", "Qk5wYg=="), "");
  EXPECT_STREQ(ini_get_password_value(ini, "CWMPD", "ConnRequestPassword", ""), "");
  ASSERT_EQ(ini_set_password_value(ini, "CORE", "DataBasePWD", "n3w;pass"), 1);
  ASSERT_EQ(ini_set_password_value(ini, "CWMPD", "DataBasePWD", "n3w;pass"), 1);
  // The refused password returns 0 and must leave the earlier one in place, which the values read
  // after reopening the file confirm.
  EXPECT_EQ(ini_set_password_value(ini, "CORE", "DataBasePWD", std::string(58, 'x').c_str()), 0);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);

  std::string text = readFile(path);
  EXPECT_EQ(text.find("n3w;pass"), std::string::npos);
  ini = ini_open(path.c_str());
  EXPECT_STREQ(ini_get_password_value(ini, "CORE", "DataBasePWD", ""), "n3w;pass");
  EXPECT_STREQ(ini_get_password_value(ini, "CWMPD", "DataBasePWD", ""), "n3w;pass");
  EXPECT_STREQ(ini_get_string_value(ini, "CORE", "DataBaseUser", ""), "root");
  ini_close(ini);
}

// These calls decide by the mark alone. "cGFzcw==" stays as it is, although passwordFromStored
// would decode it, and a damaged value still counts as protected but reads as empty.
TEST_F(PasswordStore, KeysOnceHeldInTheClearReadBothForms) {
  const std::string protectedForm = store("acs;secret");
  struct Case {
    const char* what;
    std::string stored;
    std::string plain;
    bool isProtected;
  };
  const Case cases[] = {
      {"protected", protectedForm, "acs;secret", true},
      {"clear", "acs-pass", "acs-pass", false},
      {"clear text that looks like Base64", "cGFzcw==", "cGFzcw==", false},
      {"empty", "", "", false},
      {"damaged protected", protectedForm.substr(0, protectedForm.size() - 4), "", true},
  };
  std::string path = dir.file("systemParam.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toolbelt::passwordFromStoredOrClear(c.stored), c.plain);
    EXPECT_EQ(toolbelt::isProtectedStored(c.stored), c.isProtected);
    writeFile(path, "[DEVICE]\nAccessPassword=" + c.stored + "\n");
    ini_t ini = ini_open(path.c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(std::string(ini_get_password_or_clear_value(ini, "DEVICE", "AccessPassword")), c.plain);
    ini_close(ini);
  }
}

}  // namespace
