// Routing, the request as handlers see it, the forms of an answer, connections and limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Handlers are plain function pointers with no context argument, so what they saw reaches the
// tests through these globals, which SetUp resets before each test. gRecorded is not atomic: a
// test reads it only once the reply has come back or gRecordDone is true, and a new handler that
// writes it must keep to that order.
std::string gRecorded;
std::atomic<int> gReleased{0};
std::atomic<int> gCalls{0};
std::atomic<bool> gRecordDone{false};

// Polls pred on the test's own thread every 10 ms. Running out of time returns false and fails
// nothing by itself, so callers wrap the call in EXPECT_TRUE or ASSERT_TRUE.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // pred is asked before the clock, so a condition that already holds passes whatever ms is.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The head must go before the body. No Content-Length is set here, so the server has to mark the
// end of the body itself.
void answer(httpd_conn_t* conn, int code, const std::string& body) {
  expectOk(httpd_send_header(conn, code, "x"));
  expectOk(http_output_stream_write(httpd_get_output_stream(conn), body.data(), body.size()));
}

// The body tells both which handler ran and which path it was given: "/?a=1" gives "root /", since
// the query is not part of the path. The call is counted before the answer, so a count of 0 means
// no handler of this kind was entered.
void named(httpd_conn_t* conn, hrequest_t* req, const char* name) {
  ++gCalls;
  answer(conn, 200, std::string(name) + " " + hrequest_get_path(req));
}
void rootHandler(httpd_conn_t* c, hrequest_t* r) { named(c, r, "root"); }
void downloadHandler(httpd_conn_t* c, hrequest_t* r) { named(c, r, "download"); }
void fallbackHandler(httpd_conn_t* c, hrequest_t* r) { named(c, r, "default"); }

// Returns what arrived even when the stream fails midway. A read of 0 appends nothing and asks
// again whether the stream is ready; a negative one ends the loop. The error is not passed on, so
// a caller that cares asks http_input_stream_has_error afterwards.
std::string readAll(hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string body;
  char buf[1024];
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, buf, sizeof buf);
    if (n < 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

// Answers like the CWMP endpoint: head made with httpd_make_header, head and body in one write.
void echoHandler(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string body = readAll(req);
  // Null when the request has no such header, recorded as "-" below, because a null pointer must
  // not be made into a string. The test sends "X-Test", so the lookup has to ignore case.
  const char* h = hrequest_get_header(req, "x-test");
  // Fields are method number, method name, path, header, content length and body:
  // "0|POST|/acs|abc|26|..." for the test's POST. The length is asked after the body was read and
  // must still be the full 26, not what remains.
  gRecorded = std::to_string(hrequest_get_method(req)) + "|" + hrequest_get_method_name(req) + "|" +
              hrequest_get_path(req) + "|" + (h ? h : "-") + "|" +
              std::to_string(http_input_stream_content_length(in)) + "|" + body;
  std::string reply = "<echo>" + body + "</echo>";
  httpd_set_header(conn, "Content-Type", "text/xml");
  httpd_set_header(conn, "Content-Length", std::to_string(reply.size()).c_str());
  char head[1024];
  // len goes in as the room in head and comes back as the length of the head made, which is why
  // the string below is built from head and len. Headers have to be set before this call to be
  // part of it.
  size_t len = sizeof head;
  expectOk(httpd_make_header(conn, 200, "OK", head, &len));
  std::string all = std::string(head, len) + reply;
  expectOk(http_output_stream_write(httpd_get_output_stream(conn), all.data(), all.size()));
}

// Reads the body and records what arrived; the answer may find the connection gone.
void recordingHandler(httpd_conn_t* conn, hrequest_t* req) {
  std::string body = readAll(req);
  gRecorded = std::to_string(http_input_stream_has_error(hrequest_get_input_stream(req))) + "|" + body;
  // Set after gRecorded is complete and before the answer is tried: a test that sees true may read
  // the string, and a failed answer cannot keep the test waiting.
  gRecordDone = true;
  herror_release(httpd_send_header(conn, 200, "OK"));
}

void notFoundHandler(httpd_conn_t* conn, hrequest_t* req) {
  std::string text = std::string("Resource \"") + hrequest_get_path(req) + "\" not found";
  expectOk(httpd_send_not_found(conn, text.c_str()));
}

// Takes the whole body and returns without a head or a body of its own.
void silentHandler(httpd_conn_t*, hrequest_t* req) { readAll(req); }

void closingHandler(httpd_conn_t* conn, hrequest_t*) {
  httpd_set_header(conn, "Content-Length", "0");
  expectOk(httpd_send_header(conn, 204, "No Content"));
  // The mode is changed after httpd_send_header, yet the test expects "Connection: close" in the
  // reply, so the head must not have left for the client by then.
  http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
}

struct Session {
  int requests = 0;
};
// Counts after the delete, so a test that sees the count knows the session is already gone.
void releaseSession(void* p) {
  delete static_cast<Session*>(p);
  ++gReleased;
}

// The first request of a connection finds no pointer and makes a Session; from then on the
// connection owns it and frees it through releaseSession. The body is the request's number and the
// connection's id, such as "2/7" for the second request on connection 7.
void sessionHandler(httpd_conn_t* conn, hrequest_t* req) {
  auto* s = static_cast<Session*>(httpd_get_user_data(conn));
  if (!s) {
    s = new Session;
    httpd_set_user_data(conn, s, &releaseSession);
  }
  ++s->requests;
  answer(conn, 200, std::to_string(s->requests) + "/" + std::to_string(httpd_get_conn_id(conn)));
  if (std::string(hrequest_get_path(req)) == "/session/end")
    http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
}

void peerHandler(httpd_conn_t* conn, hrequest_t*) {
  char text[64] = "";
  // A failed ASSERT only returns from this handler, so the client then gets no answer from it
  // besides the failure recorded.
  ASSERT_EQ(httpd_get_peer_address(conn, text, sizeof text), 1);
  answer(conn, 200, text);
}

// A body of size given by the path, written in 1460-byte pieces, with or without Content-Length.
void bulkHandler(httpd_conn_t* conn, hrequest_t* req) {
  std::string path = hrequest_get_path(req);
  // The number after the last slash: "/bulk/sized/3000" gives 3000.
  size_t size = std::stoul(path.substr(path.rfind('/') + 1));
  if (path.find("/sized/") != std::string::npos)
    httpd_set_header(conn, "Content-Length", std::to_string(size).c_str());
  expectOk(httpd_send_header(conn, 200, "OK"));
  std::string piece(1460, 'b');
  http_output_stream_t* out = httpd_get_output_stream(conn);
  // The last piece is cut to what is left: 3000 bytes go as 1460, 1460 and 80. sent then stands at
  // 4380, past size, which ends the loop before size - sent could wrap. A size of 0 writes only
  // the head.
  for (size_t sent = 0; sent < size; sent += piece.size()) {
    herror_t e = http_output_stream_write(out, piece.data(), std::min(piece.size(), size - sent));
    // An error belongs to whoever receives it, so it is released here; after it no further piece
    // is tried.
    if (e) {
      herror_release(e);
      return;
    }
  }
}

void headerInjectionHandler(httpd_conn_t* conn, hrequest_t*) {
  // A return of 0 means refused. Tried are a line break in a value, a line break in a name and a
  // colon in a name; a single one accepted turns the answer into "accepted".
  int refused = httpd_set_header(conn, "X-Bad", "a\r\nSet-Cookie: x=1") == 0 &&
                httpd_add_header(conn, "X-Bad\r\nX", "v") == 0 && httpd_set_header(conn, "X:Bad", "v") == 0;
  httpd_add_header(conn, "X-Multi", "one");
  httpd_add_header(conn, "X-Multi", "two");
  // The second set has to replace the first: the test expects "new".
  httpd_set_header(conn, "X-Single", "old");
  httpd_set_header(conn, "X-Single", "new");
  answer(conn, 200, refused ? "refused" : "accepted");
}

// The globals outlive each test in the process, so without this reset a count or record of an
// earlier test would be taken for this one's.
class HttpServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    gRecorded.clear();
    gReleased = 0;
    gCalls = 0;
    gRecordDone = false;
  }
};

// "/" matches only itself and does not catch "/foo". The slash before the star belongs to the
// prefix, so "/download" and "/downloads/x" both go to the default handler, as does the path the
// default was registered with.
TEST_F(HttpServer, RoutesByExactPathPrefixAndDefault) {
  expectOk(httpd_register("/", rootHandler));
  expectOk(httpd_register("/download/*", downloadHandler));
  expectOk(httpd_register_default("/error", fallbackHandler));
  start();
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/", "root /"},
      {"/?a=1", "root /"},
      {"/download/fw.bin", "download /download/fw.bin"},
      {"/download/a/b", "download /download/a/b"},
      {"/download", "default /download"},
      {"/downloads/x", "default /downloads/x"},
      {"/foo", "default /foo"},
      {"/error", "default /error"},
  };
  Client client(base);
  for (const Case& c : cases) {
    Request r;
    r.path = c.path;
    Reply reply = client.send(r);
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.body, c.expected) << c.path;
  }
}

TEST_F(HttpServer, WithoutDefaultHandlerUnknownPathsGet404) {
  expectOk(httpd_register("/", rootHandler));
  start();
  Client client(base);
  Request r;
  r.path = "/nothing";
  EXPECT_EQ(client.send(r).status, 404);
  // The handler of "/" must not have stood in for the unknown path.
  EXPECT_EQ(gCalls, 0);
}

TEST_F(HttpServer, HandlerSeesMethodPathHeadersAndBodyAndAnswersWithMadeHead) {
  expectOk(httpd_register("/acs", echoHandler));
  start();
  Client client(base);
  Request r;
  r.method = "POST";
  r.path = "/acs";
  r.body = "<Envelope>hello</Envelope>";
  r.headers = {"X-Test: abc", "Content-Type: text/xml"};
  Reply reply = client.send(r);
  EXPECT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/xml");
  EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
  EXPECT_EQ(reply.body, "<echo><Envelope>hello</Envelope></echo>");
  EXPECT_EQ(gRecorded, "0|POST|/acs|abc|26|<Envelope>hello</Envelope>");

  // A second request from the same client must show nothing of the first: no header, length 0,
  // empty body.
  Request get;
  get.path = "/acs";
  reply = client.send(get);
  EXPECT_EQ(reply.body, "<echo></echo>");
  EXPECT_EQ(gRecorded, "1|GET|/acs|-|0|");
}

TEST_F(HttpServer, NotFoundAnswerCarriesTheText) {
  expectOk(httpd_register_default("/error", notFoundHandler));
  start();
  Client client(base);
  Request r;
  r.path = "/foo";
  Reply reply = client.send(r);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "Resource \"/foo\" not found");
  EXPECT_EQ(reply.headers["content-type"], "text/plain");
}

TEST_F(HttpServer, HandlerThatSendsNothingLeavesTheRequestUnanswered) {
  expectOk(httpd_register("/acs", silentHandler));
  start();
  Client client(base);
  Request r;
  r.method = "POST";
  r.path = "/acs";
  r.body = "<x/>";
  // curl gives this result when the connection ends without a single byte of answer.
  EXPECT_EQ(client.send(r).result, CURLE_GOT_NOTHING);
}

// The close request itself still travels on the kept connection; only the request after it has to
// open a new one.
TEST_F(HttpServer, CloseModeEndsTheConnectionAfterTheAnswer) {
  expectOk(httpd_register("/close", closingHandler));
  expectOk(httpd_register("/", rootHandler));
  start();
  Client client(base);
  Request keep;
  EXPECT_EQ(client.send(keep).newConnections, 1);
  EXPECT_EQ(client.send(keep).newConnections, 0) << "keep-alive is the default";
  Request close;
  close.path = "/close";
  Reply closed = client.send(close);
  EXPECT_EQ(closed.status, 204);
  EXPECT_EQ(closed.headers["connection"], "close");
  EXPECT_EQ(client.send(keep).newConnections, 1) << "the server closed the connection";
}

TEST_F(HttpServer, UserPointerLivesAsLongAsTheConnection) {
  expectOk(httpd_register("/session/*", sessionHandler));
  start();
  std::string firstConn;
  {
    // The client lives in this block only. Its end closes the second connection, and the last
    // check waits for that release.
    Client client(base);
    Request r;
    r.path = "/session/a";
    Reply one = client.send(r);
    Reply two = client.send(r);
    EXPECT_EQ(one.body.substr(0, 2), "1/");
    EXPECT_EQ(two.body.substr(0, 2), "2/");
    EXPECT_EQ(one.body.substr(2), two.body.substr(2)) << "same connection id";
    EXPECT_EQ(gReleased, 0);
    r.path = "/session/end";
    EXPECT_EQ(client.send(r).body.substr(0, 2), "3/");
    // The answer reaches the client before the server has closed the connection, so the release
    // has to be waited for.
    EXPECT_TRUE(waitFor([] { return gReleased == 1; })) << "released when the connection closed";
    r.path = "/session/a";
    Reply fresh = client.send(r);
    EXPECT_EQ(fresh.body.substr(0, 2), "1/") << "a new connection starts without a pointer";
    // The new connection's id must differ from the closed one's, so an id tells connections apart
    // even across a close.
    EXPECT_NE(fresh.body.substr(2), one.body.substr(2));
  }
  EXPECT_TRUE(waitFor([] { return gReleased == 2; })) << "released when the client closed";
}

TEST_F(HttpServer, StopReleasesThePointersOfOpenConnections) {
  expectOk(httpd_register("/session/*", sessionHandler));
  start();
  Client client(base);
  Request r;
  r.path = "/session/a";
  EXPECT_EQ(client.send(r).status, 200);
  httpd_stop();
  // Checked without waiting, while the client still holds its connection open: httpd_stop must
  // have released the pointer by the time it returns.
  EXPECT_EQ(gReleased, 1);
}

TEST_F(HttpServer, PeerAddressIsTheClientsAddress) {
  expectOk(httpd_register("/", peerHandler));
  start();
  Client client(base);
  EXPECT_EQ(client.send(Request{}).body, "127.0.0.1");
}

TEST_F(HttpServer, HeadersWithLineBreaksAreRefused) {
  expectOk(httpd_register("/", headerInjectionHandler));
  start();
  Client client(base);
  Reply reply = client.send(Request{});
  EXPECT_EQ(reply.body, "refused");
  EXPECT_EQ(reply.headers.count("set-cookie"), 0u);
  EXPECT_EQ(reply.headers["x-single"], "new");
}

// The sizes cover an empty body, one of a few pieces and one of 3,000,000 bytes, which is 2054
// full pieces and a last one of 1160. Without a Content-Length the end of the body has to be
// marked by chunks.
TEST_F(HttpServer, LargeWrittenBodiesStreamWithAndWithoutLength) {
  expectOk(httpd_register("/bulk/*", bulkHandler));
  start();
  Client client(base);
  struct Case {
    std::string path;
    size_t size;
    bool chunked;
  } cases[] = {
      {"/bulk/sized/3000", 3000, false},
      {"/bulk/sized/0", 0, false},
      {"/bulk/sized/3000000", 3000000, false},
      {"/bulk/open/3000000", 3000000, true},
  };
  for (const Case& c : cases) {
    Request r;
    r.path = c.path;
    Reply reply = client.send(r);
    EXPECT_EQ(reply.result, CURLE_OK) << c.path;
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.body.size(), c.size) << c.path;
    // Right size alone would not show foreign bytes, such as chunk marks, mixed into the body.
    EXPECT_EQ(reply.body.find_first_not_of('b'), std::string::npos) << c.path;
    if (c.chunked)
      EXPECT_EQ(reply.headers["transfer-encoding"], "chunked") << c.path;
    else
      EXPECT_EQ(reply.headers["content-length"], std::to_string(c.size)) << c.path;
  }
}

// The bound is inclusive: 1024 bytes pass and 1025 get 413.
TEST_F(HttpServer, BodyOverTheBoundIsRefusedBeforeTheHandler) {
  httpd_set_max_body_size(1024);
  expectOk(httpd_register("/acs", echoHandler));
  start();
  struct Case {
    size_t size;
    long status;
  } cases[] = {{1024, 200}, {1025, 413}, {10 * 1024 * 1024, 413}};
  for (const Case& c : cases) {
    gCalls = 0;
    gRecorded.clear();
    Client client(base);
    Request r;
    r.method = "POST";
    r.path = "/acs";
    r.body = std::string(c.size, 'x');
    Reply reply = client.send(r);
    EXPECT_EQ(reply.status, c.status) << c.size;
    // echoHandler's record has its separators even for an empty request, so an empty gRecorded
    // means the handler did not run.
    EXPECT_EQ(gRecorded.empty(), c.status != 200) << c.size;
  }
}

// A chunked body declares no length, so going over the bound shows only while it is being read,
// when the handler is already running. It learns of it from the stream's error.
TEST_F(HttpServer, ChunkedBodyOverTheBoundFailsTheStream) {
  httpd_set_max_body_size(4096);
  expectOk(httpd_register("/acs", recordingHandler));
  start();
  Client client(base);
  size_t sent = 0;
  Request r;
  r.method = "POST";
  r.path = "/acs";
  r.headers = {"Transfer-Encoding: chunked"};
  r.source = [&sent](char* p, size_t max) -> size_t {
    // Ends the body once 64 KiB have gone: with pieces of 1000 that is 66 of them, far past the
    // bound of 4096.
    if (sent >= 64 * 1024) return 0;
    size_t n = std::min<size_t>(max, 1000);
    memset(p, 'c', n);
    sent += n;
    return n;
  };
  Reply reply = client.send(r);
  EXPECT_NE(reply.status, 200);
  // The client's transfer may end before the handler has finished its record, so the reply alone
  // is not enough to read it.
  ASSERT_TRUE(waitFor([] { return gRecordDone.load(); }));
  EXPECT_EQ(gRecorded.substr(0, 2), "1|") << "the stream reports the error";
  // The 2 is for the "1|" in front of the body.
  EXPECT_LE(gRecorded.size(), 4096u + 2u) << "the handler never saw more than the bound";
}

TEST_F(HttpServer, SilentClientIsDisconnectedAfterTheTimeout) {
  httpd_set_timeout(1);
  expectOk(httpd_register("/", rootHandler));
  start();
  bool closed = false;
  // The empty line that ends a head is left out, so the server keeps waiting for more.
  std::string got = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n", 10000, &closed);
  EXPECT_TRUE(closed) << "an unfinished head must not hold the connection";
  EXPECT_EQ(gCalls, 0);
}

TEST_F(HttpServer, ConnectionLimitHolds) {
  httpd_set_max_connections(2);
  expectOk(httpd_register("/", rootHandler));
  start();
  // A connection the server has surely taken: one answered request, then kept open and idle. (A merely
  // connected socket may still wait in the backlog while a later one is accepted by another polling thread.)
  auto openIdle = [this] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server already closed into a failed check; otherwise
    // SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    std::string got;
    char buf[4096];
    // Head and body may arrive apart, so it reads until the handler's word "root" is there. Five
    // seconds of silence, a close or an error ends the loop, and the check below then judges what
    // came.
    while (got.find("root") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      ssize_t n = poll(&p, 1, 5000) > 0 ? recv(fd, buf, sizeof buf, 0) : 0;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(got.find(" 200 "), std::string::npos) << got;
    return fd;
  };
  // These two take up both allowed places; the caller owns the descriptors and must close them.
  int a = openIdle(), b = openIdle();
  bool closed = false;
  std::string got = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 5000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.find("200"), std::string::npos) << got;
  close(a);
  close(b);
  // The server notices the closed sockets in its own time, so the request is tried again until it
  // gets through. Each try asks for "Connection: close" so as not to occupy a place itself.
  EXPECT_TRUE(waitFor([this] {
    return rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find(" 200 ") !=
           std::string::npos;
  }));
}

// The descriptor table as the kernel holds it for this process (FDSize of /proc/self/status).
long descriptorTableSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // rfind from position 0 matches only at the start of the line, and 7 is the length of "FDSize:";
  // stol skips the blanks after it. The -1 for a missing line fails the caller's comparison.
  while (std::getline(status, line))
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

TEST_F(HttpServer, RoomForEveryAllowedConnectionIsMadeBeforeServing) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // A soft limit below the setting, as a login shell's 1024 is.
  rlimit low = before;
  // A soft limit may not exceed the hard one, hence the minimum.
  low.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  httpd_set_max_connections(3000);
  expectOk(httpd_register("/", rootHandler));
  start();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  // Raised as far as the hard limit lets it, and the table already that big.
  const rlim_t wanted = std::min<rlim_t>(3000, before.rlim_max);
  // With a hard limit of 4096 the server must reach 3000; with one of 2048 it must reach 2048.
  EXPECT_GE(after.rlim_cur, wanted);
  EXPECT_GE(descriptorTableSize(), static_cast<long>(wanted));
  EXPECT_NE(rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find(" 200 "),
            std::string::npos);
  // The limit holds for the whole process, so later tests would otherwise run with the changed
  // one.
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(HttpServer, LifecycleErrors) {
  expectOk(httpd_register("/", rootHandler));
  herror_t e = httpd_run();
  ASSERT_NE(e, nullptr) << "run before init";
  EXPECT_EQ(herror_code(e), HTTPD_ERROR_STATE);
  herror_release(e);
  start();
  e = httpd_run();
  EXPECT_EQ(herror_code(e), HTTPD_ERROR_STATE) << "second run";
  herror_release(e);
  e = httpd_register("/late", rootHandler);
  EXPECT_EQ(herror_code(e), HTTPD_ERROR_STATE) << "registration while running";
  herror_release(e);
  // The server is still running here, so a bad path must be reported as such before the state is
  // looked at.
  e = httpd_register("relative", rootHandler);
  EXPECT_EQ(herror_code(e), HTTPD_ERROR_ARGUMENT);
  herror_release(e);
}

TEST_F(HttpServer, PortInUseFailsTheStart) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening makes the port truly taken: on Linux two sockets that both set SO_REUSEADDR can bind
  // the same port as long as neither listens.
  ASSERT_EQ(listen(fd, 1), 0);
  // Init succeeds although the port is taken; the port is opened, and the error comes, only in
  // httpd_run.
  expectOk(httpd_init());
  herror_t e = httpd_run();
  EXPECT_EQ(herror_code(e), HTTPD_ERROR_LISTEN);
  EXPECT_NE(std::string(herror_message(e)).find(std::to_string(port)), std::string::npos) << herror_message(e);
  herror_release(e);
  EXPECT_EQ(httpd_is_running(), 0);
  close(fd);
}

TEST_F(HttpServer, InvalidListenAddressFailsInit) {
  // A number over 255, a host name and an IPv6 address while IPv6 is not enabled. Init is called
  // again after each failure, so a failed one must leave the server able to try anew.
  for (const char* address : {"300.1.1.1", "host.example", "::1"}) {
    httpd_set_bind_addr(address);
    herror_t e = httpd_init();
    EXPECT_EQ(herror_code(e), HTTPD_ERROR_ARGUMENT) << address;
    herror_release(e);
  }
}

// The address, port and handler are given again after httpd_destroy, before the second start on
// the same port.
TEST_F(HttpServer, StopDestroyAndStartAgainServesOnTheSameSettings) {
  expectOk(httpd_register("/", rootHandler));
  start();
  EXPECT_EQ(Client(base).send(Request{}).status, 200);
  httpd_stop();
  httpd_destroy();
  // Nothing may listen on the port any more.
  EXPECT_NE(Client(base).send(Request{}).result, CURLE_OK);
  httpd_set_bind_addr("127.0.0.1");
  httpd_set_port(static_cast<uint16_t>(port));
  expectOk(httpd_register("/", rootHandler));
  start();
  EXPECT_EQ(Client(base).send(Request{}).status, 200);
}

TEST_F(HttpServer, DestroyResetsSettings) {
  httpd_set_authorized_type(HTTP_AUTH_DIGEST);
  // Had this setting survived the destroy, the start below would not be the plain IPv4 one the
  // last check asks for.
  httpd_set_ipv6_enable();
  httpd_destroy();
  EXPECT_EQ(httpd_get_authorized_type(), HTTP_AUTH_BASIC);
  httpd_set_bind_addr("127.0.0.1");
  httpd_set_port(static_cast<uint16_t>(port));
  expectOk(httpd_register("/", rootHandler));
  start();
  EXPECT_EQ(Client(base).send(Request{}).status, 200) << "IPv4 again after destroy";
}

TEST_F(HttpServer, Ipv6ListensOnBothFamiliesForTheAnyAddress) {
  // Only asks whether the kernel has IPv6 sockets at all. A host can have them and still lack the
  // loopback address, which the second skip below covers.
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 here";
  close(probe);
  httpd_set_ipv6_enable();
  httpd_set_bind_addr("0.0.0.0");
  expectOk(httpd_register("/", peerHandler));
  start();
  // On a socket that serves both families an IPv4 client appears with the prefix "::ffff:"; the
  // handler must get the plain IPv4 form.
  EXPECT_EQ(Client(base).send(Request{}).body, "127.0.0.1");
  Reply six = Client("http://[::1]:" + std::to_string(port)).send(Request{});
  if (six.result == CURLE_COULDNT_CONNECT) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(six.body, "::1");
}

}  // namespace
