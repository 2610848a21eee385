// The depot's log of its requests: one line per request with address, method, path, status and
// bytes; repeats folded; long paths cut; credentials never written.
#include <gtest/gtest.h>

#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/requestlog.h"
#include "server/filedepot/tests/depottree.h"
#include "tests/support/hostile.h"

using namespace depottest;

namespace {

TEST(RequestLogLine, NamesWhoAskedWhatAndTheAnswer) {
  struct Case {
    const char* method;
    std::string path;
    int status;
    long long bytes;
    std::string line;
  };
  const std::string longPath = "/download/" + std::string(250, 'a');
  // A cut never splits a character: the path's 200th byte is inside a two-byte one.
  const std::string wide = "/download/" + std::string(189, 'b') + "\xc3\xa9";
  const Case cases[] = {
      {"GET", "/download/fw.bin", 200, 3000, "192.0.2.7 GET /download/fw.bin: 200, 3000 bytes"},
      {"PUT", "/upload/00AABB-SN1.cfg", 201, 12, "192.0.2.7 PUT /upload/00AABB-SN1.cfg: 201, 12 bytes"},
      {"GET", "/download/gone.bin", 404, 51, "192.0.2.7 GET /download/gone.bin: 404, 51 bytes"},
      {"GET", "/download/odd", filedepot::kNoAnswer, 0, "192.0.2.7 GET /download/odd: no answer"},
      {"GET", longPath, 200, 1, "192.0.2.7 GET " + longPath.substr(0, 200) + "...: 200, 1 bytes"},
      {"GET", wide, 200, 1, "192.0.2.7 GET " + wide.substr(0, 199) + "...: 200, 1 bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filedepot::requestOutcomeLine("192.0.2.7", c.method, c.path, c.status, c.bytes), c.line);
}

TEST(RequestLog, TheProgramLogsEveryOutcomeOnceAndNoCredentials) {
  DepotTree tree;
  std::string stored;
  ASSERT_TRUE(toolbelt::passwordToStored("files-Pa55", stored));
  tree.writeSettings({"AuthMode=1", "AuthUsername=cpe-files", "AuthPassword=" + stored});
  writeFile(tree.httproot + "/download/fw.bin", std::string(3000, 'f'));
  ASSERT_TRUE(tree.start());

  Request r;
  r.auth = CURLAUTH_BASIC;
  r.user = "cpe-files";
  r.password = "files-Pa55";
  r.path = "/download/fw.bin";
  EXPECT_EQ(send(tree.port, r).status, 200);
  r.method = "HEAD";
  EXPECT_EQ(send(tree.port, r).status, 200);
  r.method = "GET";
  r.path = "/download/missing.bin";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(tree.port, r).status, 404);
  r.method = "PUT";
  r.path = "/upload/00AABB-SN1.cfg";
  r.body = "config";
  r.sendBody = true;
  EXPECT_EQ(send(tree.port, r).status, 201);
  r.password = "wrong-Pa55";
  EXPECT_EQ(send(tree.port, r).status, 401);

  const std::string log = tree.dir + "/log/filedepot.log";
  std::string text;
  EXPECT_TRUE(waitFor([&] {
    text = readFile(log);
    return text.find("PUT /upload/00AABB-SN1.cfg: 201") != std::string::npos;
  }, 10000)) << text;
  tree.stop();
  text = readFile(log);
  // A HEAD's answer is its head alone: no body bytes are counted for it.
  for (const char* line : {"127.0.0.1 GET /download/fw.bin: 200, 3000 bytes", "127.0.0.1 HEAD /download/fw.bin: 200, 0 bytes",
                           "127.0.0.1 PUT /upload/00AABB-SN1.cfg: 201, 6 bytes", "refused: answered 401"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // The five alike within a minute: one line.
  size_t missing = 0;
  for (size_t at = text.find("GET /download/missing.bin: 404"); at != std::string::npos;
       at = text.find("GET /download/missing.bin: 404", at + 1))
    ++missing;
  EXPECT_EQ(missing, 1u) << text;
  for (const char* secret :
       {"files-Pa55", "wrong-Pa55", "Y3BlLWZpbGVzOmZpbGVzLVBhNTU", "Y3BlLWZpbGVzOndyb25nLVBhNTU"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Whatever bytes a request's method and path hold, the depot's log shows them in a form that cannot move a
// reader's cursor nor turn the direction of the line: C1 controls, bidirectional controls and bytes that are
// not UTF-8 come escaped as DEL does; ordinary UTF-8 stays.
TEST(RequestLog, ControlAndDirectionCharactersOfPathAndMethodAreEscaped) {
  DepotTree tree;
  tree.writeSettings({"AuthMode=0"});
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* what;
    std::string request;  // method and target as sent
    std::string raw;      // what must never reach the log as it came
    std::string shown;    // what the line shows in its place
  };
  const Case cases[] = {
      {"C1 byte in the path", "GET /download/a%9Bb", "a\x9b" "b", "a\\x9bb"},
      {"C1 character in the path", "GET /download/c%C2%9Bd", "c\xc2\x9b" "d", "c\\xc2\\x9bd"},
      {"right-to-left override in the path", "GET /download/e%E2%80%AEf", "e\xe2\x80\xae" "f",
       "e\\xe2\\x80\\xaef"},
      {"left-to-right isolate in the path", "GET /download/g%E2%81%A6h", "g\xe2\x81\xa6" "h",
       "g\\xe2\\x81\\xa6h"},
      {"right-to-left mark in the path", "GET /download/i%E2%80%8Fj", "i\xe2\x80\x8f" "j", "i\\xe2\\x80\\x8fj"},
      {"invalid UTF-8 in the path", "GET /download/k%FF%C3l", "k\xff\xc3" "l", "k\\xff\\xc3l"},
      {"overlong form of '/' in the path", "GET /download/m%C0%AFn", "m\xc0\xaf" "n", "m\\xc0\\xafn"},
      {"C1 byte in the method", "G\x9b" "ET /download/o", "G\x9b" "ET", "G\\x9bET"},
      {"right-to-left override in the method", "G\xe2\x80\xae" "ET /download/p", "G\xe2\x80\xae" "ET",
       "G\\xe2\\x80\\xaeET"},
  };
  for (const Case& c : cases)
    qarv::test::exchangeFrom(tree.port, "127.0.0.1", c.request + " HTTP/1.1\r\nHost: d\r\n\r\n", 3000);
  // Ordinary UTF-8 stays as it is.
  qarv::test::exchangeFrom(tree.port, "127.0.0.1", "GET /download/%E8%AE%BE%E5%A4%87 HTTP/1.1\r\nHost: d\r\n\r\n",
                           3000);
  const std::string log = tree.dir + "/log/filedepot.log";
  std::string text;
  EXPECT_TRUE(waitFor([&] {
    text = readFile(log);
    return text.find("/download/\xe8\xae\xbe\xe5\xa4\x87: 404") != std::string::npos;
  }, 10000)) << text;
  tree.stop();
  text = readFile(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text.find(c.raw), std::string::npos);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

}  // namespace
