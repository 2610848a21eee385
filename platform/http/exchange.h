#pragma once
// One request on its way through the server: the request as received, the body flowing from the connection thread
// to the handler thread, and the answer flowing back.

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/httpd.h"
#include "platform/http/request_memory.h"

namespace qarv::http {

class Server;
struct Exchange;

// Bytes queued between two threads, bounded by whoever pushes. Held in chunks that grow from 4 KiB
// to 64 KiB, each freed once read: what it holds (capacity) follows what waits in it, never twice a
// large body as one doubling buffer would, and none of it stays once read.
class ByteQueue {
 public:
  static constexpr size_t kFirstChunk = 4 * 1024;
  static constexpr size_t kLargestChunk = 64 * 1024;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Memory its chunks hold, and what it would hold once n more bytes came.
  size_t capacity() const { return capacity_; }
  size_t capacityAfter(size_t n) const;
  void push(const char* p, size_t n);
  size_t pop(char* dest, size_t max);
  // Every byte, in one string; the queue is left empty.
  std::string takeAll();
  // The first chunk holds n bytes at least (4 KiB at least, in 4 KiB steps), so that the first n bytes
  // come in one piece; before any byte.
  void startWith(size_t n);
  // The bytes of the first chunk not read yet: the first frontSize() bytes, in one piece.
  const char* front() const;
  size_t frontSize() const;
  void clear();

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  size_t nextChunk() const;
  std::deque<Chunk> chunks_;
  size_t first_ = kFirstChunk;  // the capacity of a first chunk
  size_t head_ = 0;  // bytes of the first chunk already read
  size_t size_ = 0;
  size_t capacity_ = 0;
};

using Header = std::pair<std::string, std::string>;

}  // namespace qarv::http

struct hrequest {
  qarv::http::Exchange* ex = nullptr;
  hreq_method_t method = HTTP_REQUEST_UNKNOWN;
  std::string methodName;
  std::string path;
  std::vector<qarv::http::Header> headers;
  // The query's arguments (name, value or none), for a Digest answer's uri.
  std::vector<std::pair<std::string, std::optional<std::string>>> args;
  // The user name its Authorization header names and that header's scheme, read once (-1: not read yet;
  // a handler asks for it more than once, and only its own thread asks).
  int credentialsScheme = -1;
  std::string credentialsUser;
};

struct http_input_stream {
  qarv::http::Exchange* ex = nullptr;
};

struct http_output_stream {
  httpd_conn* conn = nullptr;
};

// One TCP connection; lives from accept to close, and as long as a handler of one of its requests
// still runs (the handler may hold the connection's user data).
struct httpd_conn {
  qarv::http::Server* server = nullptr;
  std::atomic<int> refs{1};  // the open connection, plus one per request not yet destroyed
  unsigned long id = 0;
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  void* userData = nullptr;
  void (*release)(void*) = nullptr;
  http_output_stream out;
  std::shared_ptr<qarv::http::Exchange> current;  // the request being served, if any

  // Guarded by the server's connection registry.
  int fd = -1;
  bool closed = false;   // libmicrohttpd let it go: the socket must not be touched any more
  bool counted = false;  // holds a place in the connection limit and its address's share
  std::string address;   // the peer's address as text, for the log
  std::string share;     // the address its share counts: an IPv6 peer by its /64 (toolbelt::countedAddress)
  int64_t acceptedMs = 0;
  int64_t admitByMs = 0;  // steady-clock milliseconds by which it must be admitted; 0: no such time
  // Its first challenge (a 401) went out: until then it keeps its place for its client's answer.
  int64_t keptUntilMs = 0;
  bool challengeKept = false;  // granted once a connection: a crowd cannot renew it by asking again
  // Proved sound (by the program, or by a whole request where the program leaves it to the layer):
  // it never gives way to a newcomer. Written under the registry lock.
  std::atomic<bool> admitted{false};
  // Why the connection is answered 503 at its first request (a qarv::http::Refusal), 0 when served.
  int refusal = 0;
  // Accepted beyond its address's share or the limit where the program admits connections: it holds
  // no place, each answer closes it, and once it proves it takes a place one not admitted gives up.
  std::atomic<bool> beyondShare{false};
  // Read by the deadline watch without the registry lock.
  std::atomic<int64_t> deadlineMs{0};  // steady-clock milliseconds; 0: none
  std::atomic<bool> admissionDue{false};  // the deadline is the admission time, before the phase's own
  std::atomic<int> phase{0};           // a qarv::http::Phase
  // The request body on its way: when its head was read and how much of it came since.
  std::atomic<int64_t> bodySinceMs{0};
  std::atomic<uint64_t> bodyBytes{0};
  std::atomic<bool> gone{false};       // the peer closed while its request was being handled
  bool badUrl = false;                 // the request's URL decoded to a control character
};

namespace qarv::http {

// Where a connection stands: receiving a request head, receiving its body, or being handled (or
// sending its answer).
enum class Phase { Head = 0, Body = 1, Work = 2 };

// Why a connection or a request is refused; each is logged apart, at most once in a while.
enum class Refusal {
  None = 0,
  ConnectionLimit,
  AddressShare,
  HeadDeadline,
  BodyDeadline,
  BodyTooLarge,
  BadUrl,
  BadFraming,
  ClientGone,
  BadCredentials,
  GaveWay,
  Unproven,
  BodyMemory,
  HandshakeRate,
  HandshakeTables,
  Count
};

// How the body of the answer reaches the connection.
enum class BodyKind { Undecided, Buffer, Stream, File };

struct Exchange : std::enable_shared_from_this<Exchange> {
  Server* server = nullptr;
  httpd_conn* conn = nullptr;
  hrequest req;
  http_input_stream in;
  httpd_service service = nullptr;

  std::mutex m;
  std::condition_variable cv;

  // Request body: pushed by the connection thread, read by the handler.
  ByteQueue inQueue;
  int64_t contentLength = -1;
  uint64_t received = 0;
  uint64_t maxBody = 0;       // this request's bound (0: none)
  bool whole = false;         // the handler takes it once the body is whole (a gated path)
  int64_t refusedSize = 0;    // the body was refused for its size: what it declared (-1 chunked)
  uint64_t reserved = 0;      // body memory it holds of the server's bound
  bool bodyRefused = false;   // past the body memory's bound: answered 503 once the body has passed by
  Proof proof = Proof::None;  // what its head (or its body's first bytes) proved: the memory it may take
  httpd_head_gate gate = nullptr;  // asked again once `look` body bytes came (0: not asked again)
  uint64_t look = 0;
  bool looking = false;       // the gate's second call runs
  bool inEnded = false;      // the whole body arrived
  bool inFailed = false;     // the body cannot arrive whole
  bool inAbandoned = false;  // the handler answered: further body bytes are dropped

  // Answer.
  std::vector<Header> headers;  // set/add before the head is sent
  std::string rawHead;          // bytes of a written head until its end is seen
  int status = 0;               // 0 until the head is sent
  int transferMode = HTTP_TRANSFER_CONTENT_LENGTH;
  BodyKind body = BodyKind::Undecided;
  ByteQueue outQueue;
  int fileFd = -1;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  bool submitted = false;    // the handler was handed to the pool
  bool committed = false;    // the answer's shape is fixed; the connection thread may queue it
  bool handlerDone = false;  // the handler returned
  bool terminated = false;   // the connection is gone or the server stops

  // The connection's network side waits for the handler (a full body queue, no answer yet, an empty
  // streamed body): MHD holds the connection suspended until the handler side wakes it.
  MHD_Connection* mc = nullptr;
  bool suspended = false;

  ~Exchange();
  // Marks the exchange as ended from outside and wakes every waiter (caller holds no lock).
  void terminate();
  // Wakes the handler side and, when it waits, the network side (lock held; it is released briefly).
  void wake(std::unique_lock<std::mutex>& lk);
  // The network side waits until wake() (lock held; called on an MHD thread only).
  void suspendLocked();
};

// Drops one reference of a connection: the last one releases its user data and frees it.
void releaseConnection(httpd_conn* conn);

// The exchange whose handler runs on this thread (null elsewhere): the handler's calls reach their
// own request even when the connection has moved on to the next one.
extern thread_local Exchange* tlServing;

// Settings taken by init/run.
struct Settings {
  bool ipv6 = false;
  int handlerThreads = 16;
  int pollingThreads = 0;  // 0: one per core, 2 to 16
  int headerTimeoutSeconds = 10;
  int bodyTimeoutSeconds = 60;
  int maxPerAddress = 0;  // 0: no bound of its own; negative: a quarter of maxConnections
  int admissionSeconds = 0;  // 0: a whole request admits a connection; else the program does, within this time
  std::string bindAddress;
  uint16_t port = 80;
  int maxConnections = 100;
  int timeoutSeconds = 30;
  bool tls = false;
  int tlsMode = 2;
  std::string certFile;
  std::string certPassword;
  uint64_t maxBodySize = 1024 * 1024;
  uint64_t bodyMemory = 256ull * 1024 * 1024;  // bodies of gated paths in flight, in all
  uint64_t bodyMemoryPerAddress = 0;            // and for one address (0: a quarter of it)
  int authType = HTTP_AUTH_BASIC;
  int digestAlgorithm = HTTP_DIGEST_MD5;
};

struct Route {
  std::string path;
  httpd_service service = nullptr;
  httpd_auth auth = nullptr;  // secure when set
  httpd_head_gate gate = nullptr;  // sees the head first; the body reaches the handler whole
};

// Body bytes buffered before an answer is switched to streaming, and the bound of the streams' queues.
constexpr size_t kBufferedBodyLimit = 64 * 1024;
constexpr size_t kQueueLimit = 256 * 1024;
constexpr size_t kMaxPathLength = 1023;

// Head of an answer written as raw bytes: status code and headers; false when malformed.
bool parseResponseHead(const std::string& head, int* status, std::vector<Header>* headers);
// The address by which a peer's share of the connections counts: IPv4 (also IPv4-mapped) as it is, IPv6 by its
// /64 network.
std::string shareOf(const sockaddr* peer);
// Standard reason phrase of a status code.
const char* reasonPhrase(int code);
bool headerTextAllowed(const char* text);

// TLS priority string of a mode (empty for an unknown mode), and the certificate and key blocks of a PEM file.
std::string tlsPriorities(int mode);
bool splitPem(const std::string& pem, std::string* certificates, std::string* key);
// Whole handshakes a second one thread makes with this certificate and key (both sides of each, in
// memory, for about forMs); 0 when none can be made.
double measureHandshakesPerSecond(const std::string& cert, const std::string& key, const std::string& password,
                                  const std::string& priorities, int64_t forMs);

// A 401 with the scheme's challenge (Digest: a fresh nonce), queued at the request's head.
MHD_Result queueChallenge(Server& server, MHD_Connection* c, int scheme, bool close = false);
// Authentication of a request on a secure path; queues the 401 itself and returns false when refused.
bool authenticate(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route, MHD_Result* queued);

}  // namespace qarv::http
