// The depot's log of its requests: one line per request with address, method, path, status and
// bytes; repeats folded; long paths cut; credentials never written.
#include <gtest/gtest.h>

#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/requestlog.h"
#include "server/filedepot/tests/depottree.h"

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
  for (const char* line : {"127.0.0.1 GET /download/fw.bin: 200, 3000 bytes",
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

}  // namespace
