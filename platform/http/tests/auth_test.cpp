// Basic and Digest authentication on secure paths.
#include <algorithm>
#include <cstring>
#include <string>

#include "testclient.h"

using namespace httptest;

namespace {

std::string gUser, gPassword, gSeenUser;
int gCalls = 0;

void okHandler(httpd_conn_t* conn, hrequest_t*) {
  ++gCalls;
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), "in"));
}

// The callbacks of the two servers that use the library: Basic compares, Digest hands over the credentials.
int checkCredentials(httpd_conn_t*, char* user, char* password) {
  gSeenUser = user;
  if (httpd_get_authorized_type() == HTTP_AUTH_BASIC) return gUser == user && gPassword == password;
  snprintf(user, HTTPD_AUTH_USER_SIZE, "%s", gUser.c_str());
  snprintf(password, HTTPD_AUTH_PASSWORD_SIZE, "%s", gPassword.c_str());
  return 1;
}

int rejectAll(httpd_conn_t*, char*, char*) { return 0; }

struct Case {
  const char* name;
  unsigned long curlAuth;
  std::string user, password;
  const char* extraHeader;
  long status;
};

class Auth : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    gUser = "admin";
    gPassword = "907318";
    gSeenUser.clear();
    gCalls = 0;
  }
  void serve(int type, int digestAlgorithm = HTTP_DIGEST_MD5) {
    httpd_set_authorized_type(type);
    httpd_set_digest_algorithm(digestAlgorithm);
    expectOk(httpd_register_secure("/acs", okHandler, checkCredentials));
    expectOk(httpd_register_secure("/closed", okHandler, rejectAll));
    expectOk(httpd_register("/open", okHandler));
    start();
  }
  void runCases(const std::vector<Case>& cases, const char* challengePrefix) {
    for (const Case& c : cases) {
      gCalls = 0;
      Client client(base);
      Request r;
      r.method = "POST";
      r.path = "/acs";
      r.body = "<Envelope/>";
      r.authType = c.curlAuth;
      r.user = c.user;
      r.password = c.password;
      if (c.extraHeader) r.headers.push_back(c.extraHeader);
      Reply reply = client.send(r);
      EXPECT_EQ(reply.status, c.status) << c.name;
      EXPECT_EQ(gCalls, c.status == 200 ? 1 : 0) << c.name << ": the handler runs only after acceptance";
      if (c.status == 401) {
        EXPECT_EQ(reply.headers["www-authenticate"].rfind(challengePrefix, 0), 0u)
            << c.name << ": " << reply.headers["www-authenticate"];
      }
    }
  }
};

TEST_F(Auth, BasicChecksUserAndPasswordThroughTheCallback) {
  serve(HTTP_AUTH_BASIC);
  runCases(
      {
          {"right", CURLAUTH_BASIC, "admin", "907318", nullptr, 200},
          {"wrong password", CURLAUTH_BASIC, "admin", "907319", nullptr, 401},
          {"wrong user", CURLAUTH_BASIC, "Admin", "907318", nullptr, 401},
          {"empty password", CURLAUTH_BASIC, "admin", "", nullptr, 401},
          {"missing", CURLAUTH_NONE, "", "", nullptr, 401},
          {"bearer", CURLAUTH_NONE, "", "", "Authorization: Bearer x", 401},
          {"digest only client", CURLAUTH_DIGEST, "admin", "907318", nullptr, 401},
          // The whole of each is compared: what follows a zero byte is no end of it.
          {"password, zero byte, more", CURLAUTH_NONE, "", "", "Authorization: Basic YWRtaW46OTA3MzE4AHg=", 401},
          {"password, zero byte", CURLAUTH_NONE, "", "", "Authorization: Basic YWRtaW46OTA3MzE4AA==", 401},
          {"user, zero byte, more", CURLAUTH_NONE, "", "", "Authorization: Basic YWRtaW4AeDo5MDczMTg=", 401},
          {"right, sent by hand", CURLAUTH_NONE, "", "", "Authorization: Basic YWRtaW46OTA3MzE4", 200},
      },
      "Basic realm=");
}

TEST_F(Auth, DigestMd5ChecksTheDigestAgainstTheCallbacksCredentials) {
  serve(HTTP_AUTH_DIGEST);
  runCases(
      {
          {"right", CURLAUTH_DIGEST, "admin", "907318", nullptr, 200},
          {"right, client offers any scheme", CURLAUTH_ANY, "admin", "907318", nullptr, 200},
          {"wrong password", CURLAUTH_DIGEST, "admin", "000000", nullptr, 401},
          {"wrong user", CURLAUTH_DIGEST, "root", "907318", nullptr, 401},
          {"missing", CURLAUTH_NONE, "", "", nullptr, 401},
          {"bearer", CURLAUTH_NONE, "", "", "Authorization: Bearer x", 401},
          {"basic instead of digest", CURLAUTH_BASIC, "admin", "907318", nullptr, 401},
      },
      "Digest ");
}

TEST_F(Auth, DigestChallengeOffersQopAuthAndTheAlgorithm) {
  serve(HTTP_AUTH_DIGEST);
  Reply reply = Client(base).send(requestFor("/acs"));
  std::string c = reply.headers["www-authenticate"];
  std::transform(c.begin(), c.end(), c.begin(), ::tolower);
  EXPECT_NE(c.find("realm=\"qorv\""), std::string::npos) << c;
  EXPECT_NE(c.find("qop=\"auth"), std::string::npos) << c;
  EXPECT_NE(c.find("algorithm=md5"), std::string::npos) << c;
  EXPECT_NE(c.find("nonce=\""), std::string::npos) << c;
}

TEST_F(Auth, DigestSha256) {
  serve(HTTP_AUTH_DIGEST, HTTP_DIGEST_SHA256);
  Reply challenge = Client(base).send(requestFor("/acs"));
  std::string c = challenge.headers["www-authenticate"];
  std::transform(c.begin(), c.end(), c.begin(), ::tolower);
  EXPECT_NE(c.find("algorithm=sha-256"), std::string::npos) << c;
  runCases(
      {
          {"right", CURLAUTH_DIGEST, "admin", "907318", nullptr, 200},
          {"wrong password", CURLAUTH_DIGEST, "admin", "000000", nullptr, 401},
      },
      "Digest ");
}

TEST_F(Auth, DigestCallbackSeesTheUserNameTheClientSent) {
  serve(HTTP_AUTH_DIGEST);
  Request r = requestFor("/acs", CURLAUTH_DIGEST, "cpe-42", "x");
  EXPECT_EQ(Client(base).send(r).status, 401);
  EXPECT_EQ(gSeenUser, "cpe-42");
}

TEST_F(Auth, CallbackRejectionRefusesWhateverTheCredentials) {
  for (int type : {HTTP_AUTH_BASIC, HTTP_AUTH_DIGEST}) {
    httpd_destroy();
    SetUp();
    serve(type);
    long scheme = type == HTTP_AUTH_BASIC ? CURLAUTH_BASIC : CURLAUTH_DIGEST;
    Request r = requestFor("/closed", scheme, "admin", "907318");
    EXPECT_EQ(Client(base).send(r).status, 401) << type;
    EXPECT_EQ(gCalls, 0);
  }
}

TEST_F(Auth, PlainPathsBesideSecureOnesNeedNoCredentials) {
  serve(HTTP_AUTH_DIGEST);
  EXPECT_EQ(Client(base).send(requestFor("/open")).status, 200);
}

TEST_F(Auth, CredentialsLongerThanTheBuffersNeverMatchByTruncation) {
  gPassword = std::string(HTTPD_AUTH_PASSWORD_SIZE - 1, 'p');
  serve(HTTP_AUTH_BASIC);
  runCases(
      {
          {"longest that fits", CURLAUTH_BASIC, "admin", gPassword, nullptr, 200},
          {"one more", CURLAUTH_BASIC, "admin", gPassword + "p", nullptr, 401},
          {"far longer", CURLAUTH_BASIC, "admin", gPassword + std::string(500, 'p'), nullptr, 401},
          {"long user", CURLAUTH_BASIC, std::string(300, 'u'), "x", nullptr, 401},
      },
      "Basic realm=");
}

// The check a plain path makes itself (the CWMP endpoint's of a CPE's pair): the user and the password are
// compared whole, a zero byte and what follows included.
void checkingHandler(httpd_conn_t* conn, hrequest_t* req) {
  char user[64] = {};
  const char* passwords[] = {"907318"};
  const bool ok = hrequest_get_credentials_user(req, user, sizeof user) == HTTP_AUTH_BASIC &&
                  hrequest_check_credentials(req, HTTP_AUTH_BASIC, user, passwords, 1) == 0 &&
                  std::string(user) == "admin";
  expectOk(httpd_send_header(conn, ok ? 200 : 401, ok ? "OK" : "Unauthorized"));
}

TEST_F(Auth, ACheckOfAPlainPathComparesTheWholeBasicCredentials) {
  expectOk(httpd_register("/check", checkingHandler));
  start();
  struct Row {
    const char* what;
    const char* header;
    long status;
  } rows[] = {
      {"right", "Authorization: Basic YWRtaW46OTA3MzE4", 200},
      {"password, zero byte, more", "Authorization: Basic YWRtaW46OTA3MzE4AHg=", 401},
      {"password, zero byte", "Authorization: Basic YWRtaW46OTA3MzE4AA==", 401},
      {"user, zero byte, more", "Authorization: Basic YWRtaW4AeDo5MDczMTg=", 401},
  };
  for (const Row& row : rows) {
    Request r = requestFor("/check");
    r.headers.push_back(row.header);
    EXPECT_EQ(Client(base).send(r).status, row.status) << row.what;
  }
}

TEST_F(Auth, AuthorizedTypeIsTheDemandedScheme) {
  httpd_set_authorized_type(HTTP_AUTH_DIGEST);
  EXPECT_EQ(httpd_get_authorized_type(), HTTP_AUTH_DIGEST);
  httpd_set_authorized_type(HTTP_AUTH_BASIC);
  EXPECT_EQ(httpd_get_authorized_type(), HTTP_AUTH_BASIC);
  httpd_set_authorized_type(7);
  EXPECT_EQ(httpd_get_authorized_type(), HTTP_AUTH_BASIC) << "unknown types fall back to Basic";
}

}  // namespace
