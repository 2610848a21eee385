// The request, its body, the connection and the answer, as handlers see them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/http/server.h"

namespace qarv::http {

// Carries a request body to its handler and the handler's answer back, through one Exchange whose
// mutex guards what both sides change. Reads take bytes from inQueue and block until some arrive
// or no more can. An answer needs its status first, set directly or parsed from a head written as
// bytes; then the body goes into outQueue, or a file is handed over. A small body stays buffered;
// past kBufferedBodyLimit the answer is committed, its headers are frozen and later writes wait
// for room. wake() links the two sides: it signals waiting threads and resumes a suspended
// connection, dropping the lock meanwhile.
constexpr size_t kMaxRawHead = 16 * 1024;

// Rounds the expected size up to a multiple of kFirstChunk, with one chunk unit as the minimum: n
// = 0 gives kFirstChunk, n = kFirstChunk + 1 gives twice that. It takes effect when a chunk is
// added to an empty queue.
void ByteQueue::startWith(size_t n) {
  first_ = std::max(kFirstChunk, (n + kFirstChunk - 1) / kFirstChunk * kFirstChunk);
}

// The pointer covers the unread bytes of the first chunk only, frontSize() of them; a longer queue
// continues in the next chunk.
const char* ByteQueue::front() const { return chunks_.empty() ? nullptr : chunks_.front().bytes.get() + head_; }

size_t ByteQueue::frontSize() const { return chunks_.empty() ? 0 : chunks_.front().used - head_; }

// Chunks double in size up to kLargestChunk, so a long body needs few allocations. An empty queue
// starts again at first_.
size_t ByteQueue::nextChunk() const {
  if (chunks_.empty()) return first_;
  return std::min(chunks_.back().capacity * 2, kLargestChunk);
}

// A dry run of push(): the capacity the queue would hold after n more bytes, with nothing
// allocated. It must follow the same growth as nextChunk(), or the forecast and the real memory
// drift apart. On an empty queue with first_ = F, n = 2.5F takes a chunk of F, leaves 1.5F, then
// takes one of 2F (if kLargestChunk allows), giving 3F.
size_t ByteQueue::capacityAfter(size_t n) const {
  size_t room = chunks_.empty() ? 0 : chunks_.back().capacity - chunks_.back().used;
  size_t capacity = capacity_;
  for (size_t next = nextChunk(); n > room; next = std::min(next * 2, kLargestChunk)) {
    n -= room;
    room = next;
    capacity += next;
  }
  return capacity;
}

void ByteQueue::push(const char* p, size_t n) {
  while (n > 0) {
    // A new chunk is added only when the last one is full, so just the last chunk can have free
    // room; capacityAfter() relies on this.
    if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
      const size_t c = nextChunk();
      chunks_.push_back(Chunk{std::make_unique<char[]>(c), c, 0});
      capacity_ += c;
    }
    Chunk& last = chunks_.back();
    const size_t slice = std::min(n, last.capacity - last.used);
    memcpy(last.bytes.get() + last.used, p, slice);
    last.used += slice;
    size_ += slice;
    p += slice;
    n -= slice;
  }
}

// Copies up to max bytes across chunk borders and returns how many were taken, which is 0 for an
// empty queue.
size_t ByteQueue::pop(char* dest, size_t max) {
  size_t taken = 0;
  while (taken < max && size_ > 0) {
    Chunk& first = chunks_.front();
    const size_t slice = std::min(max - taken, first.used - head_);
    memcpy(dest + taken, first.bytes.get() + head_, slice);
    head_ += slice;
    size_ -= slice;
    taken += slice;
    // A chunk read to its end is freed at once and head_ starts over for the next one. This keeps
    // capacity_ equal to the memory really held, and front() never points at a chunk with nothing
    // left to read.
    if (head_ == first.used && (head_ == first.capacity || size_ == 0)) {
      capacity_ -= first.capacity;
      chunks_.pop_front();
      head_ = 0;
    }
  }
  return taken;
}

// The result is one contiguous copy, allocated in full before the chunks are freed, so for a
// moment the content is held twice.
std::string ByteQueue::takeAll() {
  std::string all(size_, '\0');
  pop(all.data(), all.size());
  clear();
  return all;
}

void ByteQueue::clear() {
  chunks_.clear();
  head_ = size_ = capacity_ = 0;
}

// The exchange this thread is serving; current() prefers it to the connection's own when both
// belong to the same connection.
thread_local Exchange* tlServing = nullptr;

// Gives back what the exchange owns: the file to send, its reserved memory and its reference on
// the connection. The reference goes last because dropping it may delete the connection, which the
// exchange still points to while releaseBody() works on it.
Exchange::~Exchange() {
  if (fileFd >= 0) close(fileFd);
  if (reserved && server) server->releaseBody(*this);
  if (conn) releaseConnection(conn);
}

void releaseConnection(httpd_conn* conn) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. Only
  // that caller goes on to release the user data and delete the connection.
  if (conn->refs.fetch_sub(1) != 1) return;
  if (conn->release && conn->userData) conn->release(conn->userData);
  delete conn;
}

// The flag is set under the lock before waking, so a reader or writer blocked on cv finds it in
// its wait condition and returns.
void Exchange::terminate() {
  std::unique_lock lk(m);
  terminated = true;
  wake(lk);
}

// The lock is released around the resume call and taken again afterwards. Callers must therefore
// treat whatever they read before wake() as possibly out of date.
void Exchange::wake(std::unique_lock<std::mutex>& lk) {
  cv.notify_all();
  if (!suspended) return;
  // Cleared before the lock is dropped, so a second thread calling wake() meanwhile does not
  // resume the same connection again.
  suspended = false;
  MHD_Connection* c = mc;
  lk.unlock();
  MHD_resume_connection(c);
  lk.lock();
}

// Needs the lock held: flag and suspension then change together as seen by wake(), which resumes
// nothing unless the flag is set.
void Exchange::suspendLocked() {
  suspended = true;
  MHD_suspend_connection(mc);
}

const char* reasonPhrase(int code) {
  const char* r = MHD_get_reason_phrase_for(static_cast<unsigned>(code));
  return r && *r ? r : "Unknown";
}

// A line break inside a name, value or reason would start another header line or end the head
// early. Null is refused too.
bool headerTextAllowed(const char* text) { return text && !strpbrk(text, "\r\n"); }

// Takes a head without its closing empty line. The outputs are written only on success, so a false
// return leaves the caller's status and headers untouched.
bool parseResponseHead(const std::string& head, int* status, std::vector<Header>* headers) {
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  if (line.compare(0, 5, "HTTP/") != 0) return false;
  size_t sp = line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" the space is at 8 and the size is
  // 12, just enough.
  if (sp == std::string::npos || line.size() < sp + 4) return false;
  int code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    code = code * 10 + (line[i] - '0');
  }
  if (code < 100) return false;
  std::vector<Header> parsed;
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string l = head.substr(pos, e - pos);
    pos = e + 2;
    if (l.empty()) continue;
    size_t colon = l.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    // Blanks around the value are cut off: "A:  b " yields "b". A header with nothing after the
    // colon is kept with an empty value.
    size_t v = l.find_first_not_of(" \t", colon + 1);
    size_t ve = l.find_last_not_of(" \t");
    parsed.emplace_back(l.substr(0, colon), v == std::string::npos ? "" : l.substr(v, ve - v + 1));
  }
  *status = code;
  *headers = std::move(parsed);
  return true;
}

namespace {

// Null when the connection has no request in progress; the exported functions turn that into an
// error or a neutral result.
Exchange* current(httpd_conn_t* conn) {
  if (!conn) return nullptr;
  if (tlServing && tlServing->conn == conn) return tlServing;
  return conn->current.get();
}

herror_t noRequest() { return herror_new(HTTPD_ERROR_CONNECTION, "no request is being served on this connection"); }

// True as soon as a reader need not wait: bytes are queued, or no more will be delivered to it.
// Waiting bytes count as well, so callers look at inQueue first to tell the cases apart.
bool bodyEnded(const Exchange& ex) {
  return !ex.inQueue.empty() || ex.inEnded || ex.inFailed || ex.terminated || ex.inAbandoned;
}

// From here storeHeader() refuses changes. Setting inAbandoned lets a reader still waiting for the
// request body return instead of blocking for bytes. The lock is dropped inside wake().
void commitLocked(Exchange& ex, std::unique_lock<std::mutex>& lk, BodyKind kind) {
  ex.body = kind;
  ex.committed = true;
  ex.inAbandoned = true;
  ex.wake(lk);
}

// Body bytes of the answer (lock held): buffered while small, then streamed through the bounded queue.
herror_t appendBodyLocked(Exchange& ex, std::unique_lock<std::mutex>& lk, const char* p, size_t n) {
  // The state is checked again on every round, since both the wait and wake() let go of the lock
  // and the connection may have been terminated meanwhile. With n = 0 nothing is checked and the
  // call succeeds.
  while (n > 0) {
    if (ex.body == BodyKind::File || ex.body == BodyKind::Buffer)
      return herror_new(HTTPD_ERROR_STATE, "the answer is complete");
    if (ex.terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
    if (ex.body == BodyKind::Undecided) {
      ex.outQueue.push(p, n);
      // The whole piece is queued before the limit is compared, so one large write can take the
      // queue past kQueueLimit; the next write then waits until it has drained below that.
      if (ex.outQueue.size() > kBufferedBodyLimit) commitLocked(ex, lk, BodyKind::Stream);
      return nullptr;
    }
    ex.cv.wait(lk, [&] { return ex.outQueue.size() < kQueueLimit || ex.terminated; });
    if (ex.terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
    // The wait guarantees a size below kQueueLimit, so the subtraction cannot wrap and the slice
    // is at least one byte.
    size_t slice = std::min(n, kQueueLimit - ex.outQueue.size());
    ex.outQueue.push(p, slice);
    ex.wake(lk);
    p += slice;
    n -= slice;
  }
  return nullptr;
}

bool sameName(const Header& h, const char* name) { return strcasecmp(h.first.c_str(), name) == 0; }

// Returns 1 when stored and 0 when refused. Headers may still change after httpd_send_header(), up
// to the commit. With replace, every header of that name goes, whatever its case; without it,
// duplicates are kept.
int storeHeader(httpd_conn_t* conn, const char* name, const char* value, bool replace) {
  Exchange* ex = current(conn);
  if (!ex || !name || !*name || strchr(name, ':') || !headerTextAllowed(name) || !headerTextAllowed(value)) return 0;
  std::lock_guard lk(ex->m);
  if (ex->committed) return 0;
  if (replace)
    std::erase_if(ex->headers, [&](const Header& h) { return sameName(h, name); });
  ex->headers.emplace_back(name, value);
  return 1;
}

}  // namespace
}  // namespace qarv::http

using namespace qarv::http;

extern "C" {

hreq_method_t hrequest_get_method(hrequest_t* req) { return req ? req->method : HTTP_REQUEST_UNKNOWN; }
const char* hrequest_get_method_name(hrequest_t* req) { return req ? req->methodName.c_str() : ""; }
const char* hrequest_get_path(hrequest_t* req) { return req ? req->path.c_str() : ""; }

// Names are compared without regard to case, and the first match wins; repeated headers can be
// reached by index. The pointer belongs to the request.
const char* hrequest_get_header(hrequest_t* req, const char* name) {
  if (!req || !name) return nullptr;
  for (const Header& h : req->headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
  return nullptr;
}

int hrequest_get_header_count(hrequest_t* req) { return req ? static_cast<int>(req->headers.size()) : 0; }

const char* hrequest_get_header_name(hrequest_t* req, int index) {
  if (!req || index < 0 || index >= static_cast<int>(req->headers.size())) return nullptr;
  return req->headers[index].first.c_str();
}

const char* hrequest_get_header_value(hrequest_t* req, int index) {
  if (!req || index < 0 || index >= static_cast<int>(req->headers.size())) return nullptr;
  return req->headers[index].second.c_str();
}

http_input_stream_t* hrequest_get_input_stream(hrequest_t* req) { return req ? &req->ex->in : nullptr; }

int64_t http_input_stream_content_length(http_input_stream_t* in) { return in ? in->ex->contentLength : 0; }

int64_t http_input_stream_refused_size(http_input_stream_t* in) {
  if (!in) return 0;
  std::lock_guard lk(in->ex->m);
  return in->ex->refusedSize;
}

// Gives a view of the queued body without consuming it, and only while `looking` is set. It shows
// the first chunk alone, which may be less than http_input_stream_waiting() reports.
const char* http_input_stream_look(http_input_stream_t* in, size_t* size) {
  if (!in || !in->ex->looking) return nullptr;
  // The network thread that calls the gate is the only one touching the queue meanwhile.
  if (size) *size = in->ex->inQueue.frontSize();
  return in->ex->inQueue.front();
}

int http_input_stream_has_error(http_input_stream_t* in) {
  if (!in) return 1;
  Exchange& ex = *in->ex;
  std::lock_guard lk(ex.m);
  // A connection that ended after the whole body had arrived is no error for the reader.
  return ex.inFailed || (ex.terminated && !ex.inEnded);
}

// Blocks until there are bytes or none will come. A 0 means end and failure alike;
// http_input_stream_has_error() tells them apart.
int http_input_stream_is_ready(http_input_stream_t* in) {
  if (!in) return 0;
  Exchange& ex = *in->ex;
  std::unique_lock lk(ex.m);
  ex.cv.wait(lk, [&] { return bodyEnded(ex); });
  return !ex.inQueue.empty();
}

uint64_t http_input_stream_waiting(http_input_stream_t* in) {
  if (!in) return 0;
  Exchange& ex = *in->ex;
  std::lock_guard lk(ex.m);
  return ex.inQueue.size();
}

// Blocks for the first bytes, then returns what is there, possibly fewer than asked. 0 means the
// end of the body (or size 0), -1 a failure or bad arguments.
int http_input_stream_read(http_input_stream_t* in, void* dest, int size) {
  if (!in || !dest || size < 0) return -1;
  if (size == 0) return 0;
  Exchange& ex = *in->ex;
  std::unique_lock lk(ex.m);
  ex.cv.wait(lk, [&] { return bodyEnded(ex); });
  // Queued bytes are handed out before any failure is reported, so a reader gets everything that
  // arrived.
  if (!ex.inQueue.empty()) {
    int n = static_cast<int>(ex.inQueue.pop(static_cast<char*>(dest), static_cast<size_t>(size)));
    // Taking bytes made room, so a connection suspended meanwhile is resumed to go on.
    ex.wake(lk);
    return n;
  }
  if (ex.inFailed || (ex.terminated && !ex.inEnded)) return -1;
  return 0;
}

void* httpd_get_user_data(httpd_conn_t* conn) { return conn ? conn->userData : nullptr; }

// The release function runs when the last reference on the connection goes, and only for non-null
// data. Data stored earlier is replaced here without being released.
void httpd_set_user_data(httpd_conn_t* conn, void* data, void (*release)(void* data)) {
  if (!conn) return;
  conn->userData = data;
  conn->release = release;
}

unsigned long httpd_get_conn_id(httpd_conn_t* conn) { return conn ? conn->id : 0; }

int httpd_get_peer_address(httpd_conn_t* conn, char* buffer, size_t size) {
  if (!conn || !buffer || size == 0 || conn->peerLength == 0) return 0;
  char text[INET6_ADDRSTRLEN] = "";
  if (conn->peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&conn->peer)->sin_addr, text, sizeof text);
  } else {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&conn->peer)->sin6_addr;
    // An IPv4-mapped address carries the IPv4 address in its last four bytes, hence the offset 12.
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  if (strlen(text) >= size) return 0;
  strcpy(buffer, text);
  return 1;
}

http_output_stream_t* httpd_get_output_stream(httpd_conn_t* conn) { return conn ? &conn->out : nullptr; }

// May block, as reserveWork() waits for room as far as the policy lets it.
int httpd_reserve_work_memory(httpd_conn_t* conn, uint64_t bytes) {
  Exchange* ex = current(conn);
  if (!ex || !ex->server) return 0;
  return ex->server->reserveWork(*ex, bytes) ? 1 : 0;
}

// A connection with no request in progress also counts as gone.
int httpd_client_gone(httpd_conn_t* conn) {
  if (!conn) return 1;
  if (conn->gone) return 1;
  Exchange* ex = current(conn);
  if (!ex) return 1;
  std::lock_guard lk(ex->m);
  return ex->terminated ? 1 : 0;
}

int httpd_set_header(httpd_conn_t* conn, const char* name, const char* value) {
  return storeHeader(conn, name, value, true);
}

int httpd_add_header(httpd_conn_t* conn, const char* name, const char* value) {
  return storeHeader(conn, name, value, false);
}

// Only formats the head; the answer's status stays unset until the text is written to the output
// stream, which parses it back. On entry *length is the buffer's size, on success the head's
// length without its terminator. A 204 "No Content" without headers is 27 bytes and needs 28.
herror_t httpd_make_header(httpd_conn_t* conn, int code, const char* reason, char* buffer, size_t* length) {
  Exchange* ex = current(conn);
  if (!ex) return noRequest();
  if (!buffer || !length || code < 100 || code > 999)
    return herror_new(HTTPD_ERROR_ARGUMENT, "invalid arguments for a response head");
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " +
                     (reason && *reason && headerTextAllowed(reason) ? reason : reasonPhrase(code)) + "\r\n";
  {
    std::lock_guard lk(ex->m);
    for (const Header& h : ex->headers) head += h.first + ": " + h.second + "\r\n";
  }
  head += "\r\n";
  if (head.size() + 1 > *length)
    return herror_new(HTTPD_ERROR_ARGUMENT, "response head of %zu bytes does not fit in %zu", head.size(), *length);
  memcpy(buffer, head.c_str(), head.size() + 1);
  *length = head.size();
  return nullptr;
}

// Records the status only; the headers stay open until the commit. The reason text passed in is
// ignored.
herror_t httpd_send_header(httpd_conn_t* conn, int code, const char*) {
  Exchange* ex = current(conn);
  if (!ex) return noRequest();
  if (code < 100 || code > 999) return herror_new(HTTPD_ERROR_ARGUMENT, "invalid status code %d", code);
  std::lock_guard lk(ex->m);
  if (ex->terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
  // A non-empty rawHead means a head written as bytes has begun, and the two ways must not mix.
  if (ex->status != 0 || !ex->rawHead.empty()) return herror_new(HTTPD_ERROR_STATE, "the head was already sent");
  ex->status = code;
  return nullptr;
}

// Sends status and body in one call and replaces any Content-Type set before. Null text gives an
// empty body.
herror_t httpd_send_not_found(httpd_conn_t* conn, const char* text) {
  Exchange* ex = current(conn);
  if (!ex) return noRequest();
  std::unique_lock lk(ex->m);
  if (ex->terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
  if (ex->status != 0 || !ex->rawHead.empty()) return herror_new(HTTPD_ERROR_STATE, "the head was already sent");
  ex->status = 404;
  std::erase_if(ex->headers, [](const Header& h) { return sameName(h, "Content-Type"); });
  ex->headers.emplace_back("Content-Type", "text/plain");
  const char* t = text ? text : "";
  return appendBodyLocked(*ex, lk, t, strlen(t));
}

herror_t http_output_stream_write(http_output_stream_t* out, const void* data, size_t size) {
  Exchange* ex = out ? current(out->conn) : nullptr;
  if (!ex) return noRequest();
  if (!data && size) return herror_new(HTTPD_ERROR_ARGUMENT, "no data to write");
  const char* p = static_cast<const char*>(data);
  std::unique_lock lk(ex->m);
  if (ex->terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
  if (ex->status == 0) {
    // A head written as bytes: gather it until its empty line, then take status and headers from it.
    ex->rawHead.append(p, size);
    size_t end = ex->rawHead.find("\r\n\r\n");
    if (end == std::string::npos) {
      // Compares only as much of "HTTP/" as has arrived: "HT" passes and waits for more, while
      // "<html" fails at once.
      size_t probe = std::min<size_t>(5, ex->rawHead.size());
      if (ex->rawHead.compare(0, probe, std::string("HTTP/").substr(0, probe)) != 0 ||
          ex->rawHead.size() > kMaxRawHead) {
        ex->rawHead.clear();
        return herror_new(HTTPD_ERROR_STATE, "body written before a response head");
      }
      return nullptr;
    }
    int status = 0;
    std::vector<Header> headers;
    // `end` is where the empty line's marker starts: 15 for "HTTP/1.1 200 OK" with no headers.
    // Whatever follows the four marker bytes is already body and goes on below.
    bool ok = end <= kMaxRawHead && parseResponseHead(ex->rawHead.substr(0, end), &status, &headers);
    std::string rest = ok ? ex->rawHead.substr(end + 4) : std::string();
    // Emptied on failure too; the status is then still 0, so a new head can be written from its
    // start.
    ex->rawHead.clear();
    if (!ok) return herror_new(HTTPD_ERROR_STATE, "malformed response head");
    ex->status = status;
    // The parsed headers take the place of those set earlier. Text from httpd_make_header()
    // already contains them, so they are not doubled.
    ex->headers = std::move(headers);
    return appendBodyLocked(*ex, lk, rest.data(), rest.size());
  }
  return appendBodyLocked(*ex, lk, p, size);
}

herror_t http_output_stream_write_string(http_output_stream_t* out, const char* text) {
  return http_output_stream_write(out, text ? text : "", text ? strlen(text) : 0);
}

// A negative length means up to the end of the file. Any body bytes queued before, or a committed
// answer, rule a file out.
herror_t http_output_stream_send_file(http_output_stream_t* out, const char* path, uint64_t offset, int64_t length) {
  Exchange* ex = out ? current(out->conn) : nullptr;
  if (!ex) return noRequest();
  if (!path) return herror_new(HTTPD_ERROR_ARGUMENT, "no file to send");
  std::unique_lock lk(ex->m);
  if (ex->terminated) return herror_new(HTTPD_ERROR_CONNECTION, "the connection was closed");
  if (ex->status == 0 || ex->body != BodyKind::Undecided || !ex->outQueue.empty())
    return herror_new(HTTPD_ERROR_STATE, "a file is sent right after the head and alone");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return herror_new(HTTPD_ERROR_FILE, "cannot open \"%s\": %s", path, strerror(errno));
  struct stat st {};
  // Only a regular file has a size that the range check below can rely on.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return herror_new(HTTPD_ERROR_FILE, "\"%s\" is not a regular file", path);
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The offset is checked first so that size - offset cannot wrap. For 1000 bytes and offset 200,
  // a length of 800 passes and 801 is refused; an offset of 1000 gives an empty body.
  if (offset > size || (length >= 0 && static_cast<uint64_t>(length) > size - offset)) {
    close(fd);
    return herror_new(HTTPD_ERROR_FILE, "range beyond the end of \"%s\"", path);
  }
  // From here the exchange owns the descriptor and closes it in its destructor; the error returns
  // above close it themselves.
  ex->fileFd = fd;
  ex->fileOffset = offset;
  ex->fileLength = length >= 0 ? static_cast<uint64_t>(length) : size - offset;
  // With the body marked as File, later non-empty writes fail as the answer is complete.
  commitLocked(*ex, lk, BodyKind::File);
  return nullptr;
}

void http_output_stream_set_transfer_mode(http_output_stream_t* out, int mode) {
  Exchange* ex = out ? current(out->conn) : nullptr;
  if (!ex) return;
  std::lock_guard lk(ex->m);
  ex->transferMode = mode;
}

int http_output_stream_get_transfer_mode(http_output_stream_t* out) {
  Exchange* ex = out ? current(out->conn) : nullptr;
  if (!ex) return HTTP_TRANSFER_CONTENT_LENGTH;
  std::lock_guard lk(ex->m);
  return ex->transferMode;
}

}  // extern "C"
