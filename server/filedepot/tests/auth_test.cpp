// Basic and Digest authentication of the three paths, with the credentials of the settings file
// (password in the older Base64 form and in the protected form).
#include <gtest/gtest.h>

#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/tests/depottree.h"
#include "tests/support/hostile.h"

using namespace depottest;

namespace {

struct AuthCase {
  const char* name;
  int mode;               // AuthMode of the settings file
  unsigned long scheme;   // what the client sends
  const char* user;
  const char* password;
  long status;            // of the download and the upload
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class Authentication : public ::testing::TestWithParam<AuthCase> {};

}  // namespace

TEST_P(Authentication, DecidesOnEveryPath) {
  const AuthCase& c = GetParam();
  DepotTree tree;
  std::string stored;
  ASSERT_TRUE(toolbelt::passwordToStored("s3cret:Pa ss", stored));
  tree.writeSettings({"AuthMode=" + std::to_string(c.mode), "AuthUsername=cpe-files", "AuthPassword=" + stored});
  writeFile(tree.httproot + "/download/fw.bin", "firmware");
  writeFile(tree.httproot + "/upload/backup.cfg", "old");
  ASSERT_TRUE(tree.start());

  Request download;
  download.path = "/download/fw.bin";
  download.auth = c.scheme;
  download.user = c.user;
  download.password = c.password;
  Reply d = send(tree.port, download);
  EXPECT_EQ(d.status, c.status);
  EXPECT_EQ(d.body == "firmware", c.status == 200);

  Request upload = download;
  upload.method = "PUT";
  upload.path = "/upload/backup.cfg";
  upload.body = "new";
  upload.sendBody = true;
  Reply u = send(tree.port, upload);
  EXPECT_EQ(u.status, c.status == 200 ? 201 : c.status);
  EXPECT_EQ(readFile(tree.httproot + "/upload/backup.cfg"), c.status == 200 ? "new" : "old");

  Request root = download;
  root.path = "/";
  EXPECT_EQ(send(tree.port, root).status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Authentication,
    ::testing::Values(AuthCase{"NoneNeedsNothing", 0, CURLAUTH_NONE, "", "", 200},
                      AuthCase{"BasicRight", 1, CURLAUTH_BASIC, "cpe-files", "s3cret:Pa ss", 200},
                      AuthCase{"BasicWrongPassword", 1, CURLAUTH_BASIC, "cpe-files", "s3cret:pa ss", 401},
                      AuthCase{"BasicWrongUser", 1, CURLAUTH_BASIC, "CPE-files", "s3cret:Pa ss", 401},
                      AuthCase{"BasicPrefixOfPassword", 1, CURLAUTH_BASIC, "cpe-files", "s3cret", 401},
                      AuthCase{"BasicMissing", 1, CURLAUTH_NONE, "", "", 401},
                      AuthCase{"BasicOverDigest", 1, CURLAUTH_DIGEST, "cpe-files", "s3cret:Pa ss", 401},
                      AuthCase{"DigestRight", 2, CURLAUTH_DIGEST, "cpe-files", "s3cret:Pa ss", 200},
                      AuthCase{"DigestWrongPassword", 2, CURLAUTH_DIGEST, "cpe-files", "wrong", 401},
                      AuthCase{"DigestWrongUser", 2, CURLAUTH_DIGEST, "other", "s3cret:Pa ss", 401},
                      AuthCase{"DigestOverBasic", 2, CURLAUTH_BASIC, "cpe-files", "s3cret:Pa ss", 401}),
    [](const auto& info) { return info.param.name; });

TEST(AuthenticationFactory, TheOlderStoredFormAndTheFactoryPasswordAreAccepted) {
  DepotTree tree;
  // No AuthPassword key: the factory password ("Qk5wYg==" stored, "BNpb" plain).
  tree.writeSettings({"AuthMode=1", "AuthUsername=admin"});
  writeFile(tree.httproot + "/download/fw.bin", "firmware");
  ASSERT_TRUE(tree.start());
  Request r;
  r.path = "/download/fw.bin";
  r.auth = CURLAUTH_BASIC;
  r.user = "admin";
  r.password = "BNpb";
  EXPECT_EQ(send(tree.port, r).status, 200);
  r.password = "Qk5wYg==";
  EXPECT_EQ(send(tree.port, r).status, 401);
}

// A request-target is ASCII: a raw byte beyond it is an invalid request, answered 400 before any
// challenge (no Digest answer for such a target proves), while the same name percent-encoded is
// challenged and then served.
TEST(AuthenticationTarget, ARawByteBeyondAsciiIsABadRequestNotAChallenge) {
  DepotTree tree;
  std::string stored;
  ASSERT_TRUE(toolbelt::passwordToStored("s3cret", stored));
  tree.writeSettings({"AuthMode=2", "AuthUsername=cpe-files", "AuthPassword=" + stored});
  writeFile(tree.httproot + "/download/B\xC3\xBCro.cfg", "office");
  ASSERT_TRUE(tree.start());
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/download/B\xC3\xBCro.cfg", 400},
      {"/download/B\xC3\xBCro.cfg?x=1", 400},
      {"/download/x?name=B\xC3\xBCro", 400},
      {"/upload/B\xC3\xBCro.cfg", 400},
      {"/download/B%C3%BCro.cfg", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = qarv::test::exchangeFrom(
        tree.port, "127.0.0.1", std::string("GET ") + c.target + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(qarv::test::statusOf(answer), c.status) << answer;
  }
  Request r;
  r.path = "/download/B%C3%BCro.cfg";
  r.auth = CURLAUTH_DIGEST;
  r.user = "cpe-files";
  r.password = "s3cret";
  Reply reply = send(tree.port, r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "office");
}
