// Large bodies in both directions pass through bounded buffers or straight from files, never whole in memory.
#include <fcntl.h>
#include <string.h>
#include <filesystem>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testclient.h"
#include "tests/support/testenv.h"

using namespace httptest;

namespace {

std::atomic<uint64_t> gSent{0};
std::atomic<uint64_t> gSentAtFirstRead{0};
std::atomic<uint64_t> gReceived{0};
std::atomic<int> gReads{0};
std::atomic<uint32_t> gHash{0};
std::atomic<int> gLastRead{1};
std::atomic<int> gHadError{0};
std::atomic<bool> gUploadDone{false};
std::string gFile;
std::string gErrors;
std::atomic<bool> gMisuseDone{false};  // the answer goes out before the handler's last call: wait for it

uint32_t fnv(uint32_t h, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

char patternAt(uint64_t i) { return static_cast<char>(i % 251); }

// The file depot's upload loop: pieces of 1460 bytes while the stream is ready.
void uploadHandler(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  char buf[1460];
  uint32_t h = 2166136261u;
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, buf, sizeof buf);
    if (n < 0) break;
    if (gReads++ == 0) gSentAtFirstRead = gSent.load();
    gReceived += static_cast<uint64_t>(n);
    h = fnv(h, buf, static_cast<size_t>(n));
  }
  gHash = h;
  gLastRead = http_input_stream_read(in, buf, sizeof buf);  // 0 after a whole body, negative after a cut one
  gHadError = http_input_stream_has_error(in);
  gUploadDone = true;
  httpd_add_header(conn, "Connection", "close");
  httpd_add_header(conn, "Content-Length", "0");
  herror_t e = httpd_send_header(conn, 201, "Created");
  if (!e) http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
  herror_release(e);
}

void fileHandler(httpd_conn_t* conn, hrequest_t* req) {
  std::string path = hrequest_get_path(req);
  httpd_set_header(conn, "Content-Type", "application/octet-stream");
  expectOk(httpd_send_header(conn, 200, "OK"));
  if (path == "/range")
    expectOk(http_output_stream_send_file(httpd_get_output_stream(conn), gFile.c_str(), 1000, 5000));
  else
    expectOk(http_output_stream_send_file(httpd_get_output_stream(conn), gFile.c_str(), 0, -1));
}

void writtenHandler(httpd_conn_t* conn, hrequest_t*) {
  std::ifstream f(gFile, std::ios::binary | std::ios::ate);
  uint64_t size = static_cast<uint64_t>(f.tellg());
  f.seekg(0);
  httpd_set_header(conn, "Content-Length", std::to_string(size).c_str());
  expectOk(httpd_send_header(conn, 200, "OK"));
  char buf[1460];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    herror_t e = http_output_stream_write(httpd_get_output_stream(conn), buf, static_cast<size_t>(f.gcount()));
    if (e) {
      herror_release(e);
      return;
    }
  }
}

void misuseHandler(httpd_conn_t* conn, hrequest_t*) {
  http_output_stream_t* out = httpd_get_output_stream(conn);
  auto code = [](herror_t e) {
    int c = herror_code(e);
    herror_release(e);
    return std::to_string(c) + ";";
  };
  gErrors = code(http_output_stream_send_file(out, gFile.c_str(), 0, -1));  // before the head
  expectOk(httpd_send_header(conn, 200, "OK"));
  gErrors += code(http_output_stream_send_file(out, (gFile + ".absent").c_str(), 0, -1));
  gErrors += code(http_output_stream_send_file(out, gFile.c_str(), 0, 1 << 30));
  gErrors += code(http_output_stream_send_file(out, gFile.c_str(), 10, 4));
  gErrors += code(http_output_stream_write_string(out, "late"));
  gMisuseDone = true;
}

void hastyHandler(httpd_conn_t* conn, hrequest_t*) {
  expectOk(httpd_send_header(conn, 200, "OK"));
  std::string big(300 * 1024, 'h');  // past the buffered size: streams while the body still arrives
  expectOk(http_output_stream_write(httpd_get_output_stream(conn), big.data(), big.size()));
}

void makePatternFile(const std::string& path, uint64_t size) {
  std::ofstream f(path, std::ios::binary);
  std::string chunk;
  for (uint64_t i = 0; i < size; ++i) chunk += patternAt(i);
  f << chunk;
}

class Streams : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    gSent = gSentAtFirstRead = gReceived = 0;
    gReads = 0;
    gHash = 0;
    gLastRead = 1;
    gHadError = 0;
    gUploadDone = false;
    dir = qarv::test::makeTempDir("http_stream");
    gFile = dir + "/file.bin";
    httpd_set_max_body_size(0);
    expectOk(httpd_register("/upload/*", uploadHandler));
    expectOk(httpd_register("/file", fileHandler));
    expectOk(httpd_register("/range", fileHandler));
    expectOk(httpd_register("/written", writtenHandler));
    expectOk(httpd_register("/misuse", misuseHandler));
    expectOk(httpd_register("/hasty", hastyHandler));
    start();
  }
  void TearDown() override {
    ServerTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Downloads path, counting bytes, and gives the largest growth of this process's RSS seen meanwhile.
  long downloadGrowthKiB(const std::string& path, uint64_t* bytes, Reply* reply) {
    long before = rssKiB(), peak = before;
    uint64_t got = 0;
    Request r;
    r.path = path;
    r.sink = [&](const char*, size_t n) {
      got += n;
      if ((got >> 22) != ((got - n) >> 22)) peak = std::max(peak, rssKiB());  // every 4 MiB
    };
    *reply = Client(base).send(r);
    *bytes = got;
    return std::max(peak, rssKiB()) - before;
  }
  std::string dir;
};

TEST_F(Streams, UploadReachesTheHandlerInPiecesWhileStillArriving) {
  const uint64_t size = 8 * 1024 * 1024;
  uint32_t expected = 2166136261u;
  Request r;
  r.method = "PUT";
  r.path = "/upload/backup.cfg";
  r.uploadSize = static_cast<curl_off_t>(size);
  r.source = [&](char* p, size_t max) -> size_t {
    uint64_t sent = gSent.load();
    size_t n = static_cast<size_t>(std::min<uint64_t>({max, size - sent, 16 * 1024}));
    for (size_t i = 0; i < n; ++i) p[i] = patternAt(sent + i);
    expected = fnv(expected, p, n);
    gSent += n;
    return n;
  };
  Reply reply = Client(base).send(r);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.headers["connection"], "close");
  EXPECT_EQ(gReceived.load(), size);
  EXPECT_EQ(gHash.load(), expected);
  EXPECT_GT(gReads.load(), 1000);
  EXPECT_LT(gSentAtFirstRead.load(), size / 2) << "the handler read while the client was still sending";
  EXPECT_EQ(gLastRead.load(), 0);
  EXPECT_EQ(gHadError.load(), 0);
}

TEST_F(Streams, BodyThatEndsEarlyIsAnErrorForTheHandler) {
  // More than a small body: the handler starts before the body is whole (a small one waits for all of it).
  std::string head = "PUT /upload/x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
  rawExchange(port, head + std::string(300000, 'u'), 200);  // closes its end after 200 ms
  for (int i = 0; i < 500 && !gUploadDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gUploadDone.load());
  EXPECT_EQ(gReceived.load(), 300000u);
  EXPECT_LT(gLastRead.load(), 0);
  EXPECT_EQ(gHadError.load(), 1);
}

TEST_F(Streams, LargeFileIsSentFromTheFileWithoutGrowingMemory) {
  const uint64_t size = 256ull * 1024 * 1024;
  int fd = open(gFile.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: cheap to make, read like any file
  close(fd);
  uint64_t bytes = 0;
  Reply reply;
  long growth = downloadGrowthKiB("/file", &bytes, &reply);
  EXPECT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.headers["content-length"], std::to_string(size));
  EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(bytes, size);
  EXPECT_LT(growth, 32 * 1024) << "RSS grew by " << growth << " KiB";
}

TEST_F(Streams, LargeBodyWrittenInPiecesStreamsWithoutGrowingMemory) {
  const uint64_t size = 128ull * 1024 * 1024;
  int fd = open(gFile.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  uint64_t bytes = 0;
  Reply reply;
  long growth = downloadGrowthKiB("/written", &bytes, &reply);
  EXPECT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.headers["content-length"], std::to_string(size));
  EXPECT_EQ(bytes, size);
#if defined(__SANITIZE_ADDRESS__)
  // The pieces pass through chunks freed as they are sent; AddressSanitizer keeps freed memory in its
  // quarantine (256 MB by default), so there the RSS tells nothing of what the queue holds.
  (void)growth;
#else
  EXPECT_LT(growth, 32 * 1024) << "RSS grew by " << growth << " KiB";
#endif
}

TEST_F(Streams, FileRangeSendsExactlyThoseBytes) {
  makePatternFile(gFile, 10000);
  Reply reply = Client(base).send(requestFor("/range"));
  ASSERT_EQ(reply.body.size(), 5000u);
  for (size_t i = 0; i < reply.body.size(); ++i) ASSERT_EQ(reply.body[i], patternAt(1000 + i)) << i;
}

TEST_F(Streams, SendFileOnlyRightAfterTheHeadAndAlone) {
  makePatternFile(gFile, 100);
  gMisuseDone = false;
  Reply reply = Client(base).send(requestFor("/misuse"));
  ASSERT_TRUE(qarv::test::waitFor([] { return gMisuseDone.load(); }));
  // After the file went out the answer is complete: a late write is refused, either as out of order or,
  // when the server already finished the exchange, as a closed connection.
  EXPECT_TRUE(gErrors == "1102;1106;1106;0;1102;" || gErrors == "1102;1106;1106;0;1105;") << gErrors;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 4u);
}

}  // namespace

namespace {

TEST_F(Streams, AnswerBeforeReadingTheBodyNeitherBlocksNorMixes) {
  const uint64_t size = 8 * 1024 * 1024;
  Request r;
  r.method = "POST";
  r.path = "/hasty";
  r.uploadSize = static_cast<curl_off_t>(size);
  uint64_t sent = 0;
  r.source = [&](char* p, size_t max) -> size_t {
    size_t n = static_cast<size_t>(std::min<uint64_t>(max, size - sent));
    memset(p, 'u', n);
    sent += n;
    return n;
  };
  Reply reply = Client(base).send(r);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::string(300 * 1024, 'h'));
}

TEST_F(Streams, StopEndsAHandlerWaitingForBodyBytes) {
  std::thread client([this] {
    rawExchange(port,
                "PUT /upload/y HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(300000, 'u'),
                10000);
  });
  for (int i = 0; i < 500 && gReceived < 300000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gReceived.load(), 300000u);
  httpd_stop();
  // The stop wakes the handler; it ends on its own thread right after.
  for (int i = 0; i < 500 && !gUploadDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gUploadDone.load());
  EXPECT_EQ(gHadError.load(), 1);
  EXPECT_LT(gLastRead.load(), 0);
  client.join();
}

}  // namespace
