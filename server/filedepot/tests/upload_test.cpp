// Uploads to the real program: whole bodies replace the file, broken ones leave it, other
// methods never touch it, the size bound holds, and nothing is written outside the folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "server/filedepot/tests/depottree.h"

namespace fs = std::filesystem;
using namespace depottest;

namespace {

class Uploads : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.writeSettings({"MaxUploadSize=100000"});
    upload = tree.httproot + "/upload";
    writeFile(upload + "/backup.cfg", "old contents");
    ASSERT_TRUE(tree.start());
  }
  bool noTemporaryFiles() {
    for (const auto& e : fs::directory_iterator(upload))
      if (e.path().filename().string().rfind(".upload-", 0) == 0) return false;
    return true;
  }
  bool temporaryFileExists() { return !noTemporaryFiles(); }
  DepotTree tree;
  std::string upload;
};

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST_F(Uploads, AWholeBodyReplacesTheFile) {
  struct Case {
    const char* method;
    bool chunked;
    const char* path;
    std::string body;
    std::string stored;  // the file's name in the folder: the path's name decoded once
  };
  for (const Case& c : {Case{"PUT", false, "/upload/backup.cfg", std::string(5000, 'p'), "backup.cfg"},
                        Case{"POST", false, "/upload/backup.cfg", "posted", "backup.cfg"},
                        Case{"PUT", true, "/upload/backup.cfg", std::string(70000, 'c'), "backup.cfg"},
                        Case{"PUT", false, "/upload/new%20log.txt", "a new file", "new log.txt"},
                        Case{"PUT", false, "/upload/empty.cfg", "", "empty.cfg"},
                        // Names as the CWMP endpoint encodes them into Upload URLs.
                        Case{"PUT", false, "/upload/00AABB-SN%207%231.cfg", "serial with # and space",
                             "00AABB-SN 7#1.cfg"},
                        Case{"PUT", false, "/upload/100%25.log", "percent", "100%.log"},
                        Case{"PUT", false, "/upload/%2541.log", "decoded once", "%41.log"},
                        Case{"PUT", false, "/upload/B%C3%BCro%20%E9%85%8D.cfg", "utf-8",
                             "B\xC3\xBCro \xE9\x85\x8D.cfg"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.chunked ? " chunked" : ""));
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.body = c.body;
    r.sendBody = true;
    r.chunked = c.chunked;
    Reply reply = send(tree.port, r);
    ASSERT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_EQ(reply.headers["content-length"], "0");
    EXPECT_EQ(readFile(upload + "/" + c.stored), c.body);
    EXPECT_EQ(fs::status(upload + "/" + c.stored).permissions() & fs::perms::others_read, fs::perms::others_read);
  }
  EXPECT_FALSE(fs::exists(upload + "/A.log"));
  EXPECT_TRUE(noTemporaryFiles());
}

TEST_F(Uploads, AFormStoresItsFileAndNotItsFraming) {
  // Content that holds what looks like framing, and spans the depot's reads.
  std::string content = "line one\r\n--b0undar\r\n-b0undary\r\n";
  for (int i = 0; content.size() < 90000; ++i) content += static_cast<char>(i * 7);
  const std::string file = "Content-Disposition: form-data; name=\"file\"; filename=\"backup.cfg\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    long status;
    std::string stored;  // the file afterwards
  } cases[] = {
      {"one file part, as curl --form sends it", "multipart/form-data; boundary=b0undary",
       "--b0undary\r\n" + file + content + "\r\n--b0undary--\r\n", 201, content},
      {"a field before the file, a quoted boundary, a preamble", "Multipart/Form-Data; boundary=\"b0undary\"",
       "preamble\r\n--b0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nnightly\r\n--b0undary\r\n" +
           file + "short file\r\n--b0undary--",
       201, "short file"},
      {"a single part that names no file, typed as one", "multipart/form-data; boundary=b0undary",
       "--b0undary\r\nContent-Disposition: form-data; name=\"config\"\r\nContent-Type: application/octet-stream"
       "\r\n\r\nunnamed\r\n--b0undary--\r\n",
       201, "unnamed"},
      {"a text field alone", "multipart/form-data; boundary=b0undary",
       "--b0undary\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\njust a note\r\n--b0undary--\r\n", 400,
       "old contents"},
      {"no close delimiter", "multipart/form-data; boundary=b0undary", "--b0undary\r\n" + file + content, 400,
       "old contents"},
      {"no delimiter at all", "multipart/form-data; boundary=b0undary", content, 400, "old contents"},
      {"no boundary", "multipart/form-data", "--b0undary\r\n" + file + "x\r\n--b0undary--", 400, "old contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(upload + "/backup.cfg", "old contents");
    Request r;
    r.method = "POST";
    r.path = "/upload/backup.cfg";
    r.body = c.body;
    r.sendBody = true;
    r.headers = {"Content-Type: " + c.contentType};
    Reply reply = send(tree.port, r);
    ASSERT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(readFile(upload + "/backup.cfg") == c.stored);
    EXPECT_TRUE(waitFor([&] { return noTemporaryFiles(); }));
  }
}

TEST_F(Uploads, OtherMethodsNeverTouchTheFile) {
  for (const char* method : {"GET", "HEAD", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    Request r;
    r.method = method;
    r.path = "/upload/backup.cfg";
    Reply reply = send(tree.port, r);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.headers["allow"], "PUT, POST");
    EXPECT_EQ(readFile(upload + "/backup.cfg"), "old contents");
  }
  Request absent;
  absent.path = "/upload/absent.cfg";
  EXPECT_EQ(send(tree.port, absent).status, 405);
  EXPECT_FALSE(fs::exists(upload + "/absent.cfg"));
}

TEST_F(Uploads, ABodyThatEndsEarlyLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string head;
    std::string partialBody;
  };
  // Bodies beyond what the server gathers before it starts a handler: the handler is at work when the CPE goes.
  const Case cases[] = {
      {"content-length", "PUT /upload/backup.cfg HTTP/1.1\r\nHost: x\r\nContent-Length: 500000\r\n\r\n",
       std::string(300000, 'x')},
      {"chunked", "PUT /upload/backup.cfg HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "493e0\r\n" + std::string(300000, 'y') + "\r\n"},
  };
  tree.stop();
  tree.writeSettings({"MaxUploadSize=1000000"});
  ASSERT_TRUE(tree.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectTo(tree.port);
    ASSERT_GE(fd, 0);
    std::string bytes = c.head + c.partialBody;
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // The handler is writing the body aside; now the CPE goes away.
    ASSERT_TRUE(waitFor([&] { return temporaryFileExists(); }));
    close(fd);
    ASSERT_TRUE(waitFor([&] { return noTemporaryFiles(); }));
    EXPECT_EQ(readFile(upload + "/backup.cfg"), "old contents");
  }
  EXPECT_TRUE(tree.running());
}

TEST_F(Uploads, PartialFilesOfADepotKilledMidUploadAreGoneOnceItStartsAgain) {
  tree.stop();
  tree.writeSettings({"MaxUploadSize=1000000"});
  ASSERT_TRUE(tree.start());
  int fd = connectTo(tree.port);
  ASSERT_GE(fd, 0);
  const std::string bytes = "PUT /upload/backup.cfg HTTP/1.1\r\nHost: x\r\nContent-Length: 500000\r\n\r\n" +
                            std::string(300000, 'x');
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(waitFor([&] { return temporaryFileExists(); }));
  tree.kill();
  close(fd);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(upload))
    if (e.path().filename().string().rfind(".upload-", 0) == 0) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  // Left by earlier ends in a folder of its own; beside them files that only look alike.
  fs::create_directories(tree.httproot + "/upload/site");
  writeFile(tree.httproot + "/upload/site/.upload-a1B2c3", "partial");
  const char* kept[] = {"/upload/.upload-", "/upload/.upload-toolong1", "/upload/upload-abcdef", "/download/fw.bin"};
  for (const char* k : kept) writeFile(tree.httproot + k, "kept");

  ASSERT_TRUE(tree.start());
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_FALSE(fs::exists(tree.httproot + "/upload/site/.upload-a1B2c3"));
  for (const char* k : kept) EXPECT_EQ(readFile(tree.httproot + k), "kept") << k;
  EXPECT_EQ(readFile(upload + "/backup.cfg"), "old contents");
  EXPECT_EQ(put(tree.port, "/upload/backup.cfg", "after the restart").status, 201);
}

TEST_F(Uploads, TheSizeBoundHolds) {
  EXPECT_EQ(put(tree.port, "/upload/backup.cfg", std::string(100001, 'b')).status, 413);
  Request chunked;
  chunked.method = "PUT";
  chunked.path = "/upload/backup.cfg";
  chunked.body = std::string(150000, 'c');
  chunked.sendBody = true;
  chunked.chunked = true;
  Reply r = send(tree.port, chunked);
  EXPECT_NE(r.status, 201);
  EXPECT_EQ(readFile(upload + "/backup.cfg"), "old contents");
  EXPECT_TRUE(waitFor([&] { return noTemporaryFiles(); }));
  EXPECT_EQ(put(tree.port, "/upload/backup.cfg", std::string(100000, 'b')).status, 201);
}

TEST_F(Uploads, NothingIsWrittenOutsideTheUploadFolder) {
  fs::create_directory_symlink(tree.dir + "/conf", upload + "/conflink");
  writeFile(tree.httproot + "/download/fw.bin", "firmware");
  const char* attempts[] = {
      "/upload/../download/fw.bin", "/upload/%2e%2e/download/fw.bin", "/upload/..%2fdownload%2ffw.bin",
      "/upload/conflink/server.ini", "/upload/conflink/new.ini",       "/upload/",
      "/upload/.",                  "/upload/missing/dir.cfg",        "/upload/a:b",
      "/upload/%2E%2E/download/fw.bin", "/upload/..%5Cdownload%5Cfw.bin", "/upload/%2E%2E%2Fdownload%2Ffw.bin",
      "/upload/%2e",                "/upload/a%3Ab",
  };
  for (const char* path : attempts) {
    SCOPED_TRACE(path);
    EXPECT_EQ(put(tree.port, path, "overwritten").status, 404);
  }
  EXPECT_EQ(readFile(tree.httproot + "/download/fw.bin"), "firmware");
  EXPECT_EQ(readFile(tree.dir + "/conf/server.ini"), "[CORE]\nDataBasePWD=secret-of-the-server\n");
  EXPECT_FALSE(fs::exists(tree.dir + "/conf/new.ini"));
  EXPECT_FALSE(fs::exists(upload + "/missing"));
}
