/*
 * Carries requests to the hub over at most one connection per call and turns what comes back into
 * an int and an outcome. Calls with a single request packet build it with buildSingle, then open a
 * Connection, send and read; itemList and upload send several packets and end in readSingle, as
 * exchange does. The paged readers, list and download, check packet numbering with PacketOrder.
 * RequestBody remembers a failed field, so a body function that overlooks one still fails the
 * request. The outcome stays in the object until its destructor copies it to a thread-local value.
 */
#include "plugins/common/hub_request.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/wirelink/session_packet.h"
#include "platform/wirelink/tcp.h"
#include "plugins/host/hub_session.h"
#include "plugins/host/right_refusal.h"

namespace qarv::plugin {

using qarv::packet::FieldReader;
using qarv::packet::LogContext;
using qarv::packet::PacketWriter;

namespace {

// The frame logs nothing itself: a field's value may be a password, and the caller knows what to say.
const LogContext kQuiet{};

constexpr uint8_t kRequestKind = 1;
constexpr uint8_t kUploadKind = 4;

// Progress of transfers: the first and the last packet, and between them at most every 2 s.
class ProgressPacer {
 public:
  explicit ProgressPacer(const ProgressFn& fn) : fn_(fn), last_(std::chrono::steady_clock::now()) {}
  void packet(int count, int number) {
    if (!fn_) return;
    auto now = std::chrono::steady_clock::now();
    // With 500 packets, numbers 1 and 500 are reported whatever the clock says; number 2 is
    // reported only if two seconds have passed since the report for number 1.
    if (number == 1 || number == count || now - last_ >= std::chrono::seconds(2)) {
      fn_(count, number);
      last_ = now;
    }
  }

 private:
  // A reference to the caller's options, which must outlive the pacer; each pacer here is a local
  // of the call that received them.
  const ProgressFn& fn_;
  std::chrono::steady_clock::time_point last_;
};

// The packets of a list or download as the first one announced them: the same count in each, numbered
// 1, 2, ... up to it (or a lone "0 of 0"), so a hub that never comes to the end cannot keep the reader
// reading; and no more packets than any list of the system needs.
class PacketOrder {
 public:
  static constexpr int kMaxPackets = 1000000;
  bool next(int count, int number) {
    if (count < 0 || count > kMaxPackets) return false;
    // A negative count_ means no packet has come yet, so this one fixes the count. With a count of
    // 3, only 1, 2, 3 pass in that order; a second 2 fails because last_ + 1 is then 3.
    if (count_ < 0) {
      count_ = count;
      if (count == 0) return number == 0;
    }
    if (count != count_ || number != last_ + 1 || number > count) return false;
    last_ = number;
    return true;
  }

 private:
  int count_ = -1;
  int last_ = 0;
};

}  // namespace

bool RequestBody::limit(std::string_view text, int maxBytes) {
  if (maxBytes > 0 && static_cast<int>(text.size()) > maxBytes) {
    // Both flags are set: failed_ stops the request, and tooLong_ lets the caller report TooLong
    // instead of NoRoom.
    tooLong_ = failed_ = true;
    return false;
  }
  return true;
}

bool RequestBody::addText(const char* field, std::string_view text, int maxBytes) {
  // The limit is tested first, so a text over it never reaches the writer.
  return limit(text, maxBytes) && ok(w_.addString(field, text));
}

bool RequestBody::addBitText(const char* field, std::string_view text, int maxBytes) {
  return limit(text, maxBytes) && ok(w_.addBitString(field, text.data(), static_cast<int>(text.size())));
}

bool RequestBody::addNullOrText(const char* field, std::string_view text, int maxBytes) {
  return text.empty() ? addNull(field) : addText(field, text, maxBytes);
}

bool RequestBody::addNullOrBitText(const char* field, std::string_view text, int maxBytes) {
  return text.empty() ? addNull(field) : addBitText(field, text, maxBytes);
}

// One open connection, closed when it goes out of scope (every path).
struct HubRequest::Connection {
  // Null when the connection did not open or its session packet could not be sent; both look the
  // same to the caller, who reports NoConnection.
  wirelink_client* client = nullptr;
  std::vector<unsigned char> buf;

  // Opens and, once a login made a session, sends the session packet first: the hub takes no
  // request but the login without it.
  Connection(const std::string& host, int port, const HubMessage& msg) {
    int sock = 0, err = 0;
    client = wirelink_tcp_client_open(WIRELINK_AF_INET, host.c_str(), port, &sock, &err);
    if (!client || msg.withoutSession) return;
    const std::vector<unsigned char> session = qarv::packet::sessionPacket(msg.module, HubSessionSecret());
    // An empty session packet is not sent, and the connection stays open for the request.
    if (!session.empty() && wirelink_tcp_client_send(client, session.data(), static_cast<int>(session.size()), &err) != 0) {
      wirelink_tcp_client_close(client);
      // Cleared after closing, so the destructor does not close it a second time.
      client = nullptr;
    }
  }
  ~Connection() {
    if (client) wirelink_tcp_client_close(client);
  }
  explicit operator bool() const { return client != nullptr; }

  bool send(PacketWriter& w) {
    const unsigned char* p = w.finish();
    int err = 0;
    return wirelink_tcp_client_send(client, p, w.length(), &err) == 0;
  }
  // One whole packet into a zero-filled buffer of `size` bytes; its length, or -1.
  int receive(int size, int waitMs) {
    // The same buffer serves each packet, so whatever is needed from the previous one must be
    // taken out before the next receive.
    buf.assign(static_cast<std::size_t>(size), 0);
    // len goes in as the room in the buffer and comes back as the length received.
    int len = size, err = 0;
    if (wirelink_tcp_client_recv(client, buf.data(), &len, waitMs, &err) != 0) return -1;
    return len;
  }
};

namespace {
// Each thread has its own value, which reads Done until a request has been destroyed on that
// thread.
thread_local Outcome tLastOutcome = Outcome::Done;
}  // namespace

HubRequest::HubRequest(std::string_view hubHost, int hubPort, const HubMessage& message)
    : host_(hubHost), port_(hubPort), msg_(message) {}

// The value is published here and not when a call returns, so while the request object still lives
// its outcome must be read through outcome().
HubRequest::~HubRequest() { tLastOutcome = outcome_; }

Outcome LastOutcomeOnThisThread() { return tLastOutcome; }

int HubRequest::failWith(Outcome why, int result) {
  outcome_ = why;
  return result;
}

bool HubRequest::buildSingle(PacketWriter& w, const BodyFn& body) {
  w.setHeader(kRequestKind, msg_.module, msg_.group, msg_.command, 1);
  RequestBody b(w);
  // failed() is asked even when the body returned true, since it may have ignored a failed add. A
  // null body leaves a packet without fields. A body that returns false for a reason of its own
  // counts as NoRoom.
  if ((body && !body(b)) || b.failed()) {
    failWith(b.tooLong() ? Outcome::TooLong : Outcome::NoRoom);
    return false;
  }
  return true;
}

namespace {
// The rights a refusal names: a text behind the INTEGER fields of the message's failure answer (at
// most a result and two ids); empty when it names none.
std::string refusedRights(const unsigned char* reply, int length) {
  constexpr int kMostInts = 3;
  constexpr int kRightsChars = 400;
  // Tries 0, 1, 2 and then 3 leading integers, because the number depends on the message. For a
  // result, one id and a text, the passes with 0 and 1 find no text at their position, and the
  // pass with 2 returns it.
  for (int ints = 0; ints <= kMostInts; ++ints) {
    // A fresh reader for each pass, so that it counts its integers from the start of the reply
    // again.
    FieldReader r(kQuiet, reply, length);
    int value = 0;
    bool read = true;
    for (int i = 0; i < ints && read; ++i) read = r.readInt("Result", value);
    std::string rights;
    if (read && r.readText("Rights", rights, kRightsChars)) return rights;
    // If this many integers cannot be read, skipping more would fail at the same place.
    if (!read) break;
  }
  return {};
}
}  // namespace

// Despite the name, true also covers a database failure. On true the outcome is already set and
// the caller just returns its failure result; on false nothing has changed and the reply is parsed
// as usual.
bool HubRequest::refusedForRight(const unsigned char* reply, int length) {
  qarv::packet::Header h;
  if (!qarv::packet::readHeader(reply, length, h) || h.kind != qarv::packet::kReply) return false;
  if (h.reserved == qarv::packet::kDatabaseFailed) {
    outcome_ = Outcome::DatabaseFailed;
    NoteDatabaseFailed(msg_.name);
    return true;
  }
  if (h.reserved != qarv::packet::kRefusedForRight) return false;
  outcome_ = Outcome::RefusedForRight;
  NoteRightRefused(msg_.name, refusedRights(reply, length));
  return true;
}

// The reply size is a parameter because upload reads its answer into a smaller buffer than the
// message's own.
int HubRequest::readSingle(Connection& c, int replySize, const SingleReplyFn& reply) {
  int len = c.receive(replySize, msg_.waitMs);
  if (len < 0) return failWith(Outcome::NoReply);
  FieldReader r(kQuiet, c.buf.data(), len);
  // Stays the result if the reply function returns true without storing a code.
  int result = kRequestFailed;
  // A refusal is a failure whatever its fields would read as (a record reply has no result code).
  if (refusedForRight(c.buf.data(), len)) return kRequestFailed;
  if (!reply(r, result)) return failWith(Outcome::BadReply);
  outcome_ = Outcome::Done;
  return result;
}

int HubRequest::exchange(const BodyFn& body, const SingleReplyFn& reply) {
  PacketWriter w(kQuiet, msg_.requestSize);
  // buildSingle has already set the outcome, so the plain failure result is enough here.
  if (!buildSingle(w, body)) return kRequestFailed;
  Connection c(host_, port_, msg_);
  // Only this failure gives the message's own result: with unreachableResult 4, no connection
  // gives 4, but a failed send gives 0.
  if (!c) return failWith(Outcome::NoConnection, msg_.unreachableResult);
  if (!c.send(w)) return failWith(Outcome::SendFailed);
  return readSingle(c, msg_.replySize, reply);
}

// Runs as an exchange whose code is set to 1 once the fields are read; fields that do not parse
// end as BadReply with 0.
int HubRequest::record(const BodyFn& body, const RecordReplyFn& reply) {
  return exchange(body, [&](ReplyFields& r, int& result) {
    if (!reply(r)) return false;
    result = 1;
    return true;
  });
}

int HubRequest::list(const BodyFn& body, const ListRecordFn& record, const ListOptions& options) {
  PacketWriter w(kQuiet, msg_.requestSize);
  if (!buildSingle(w, body)) return kRequestFailed;
  Connection c(host_, port_, msg_);
  if (!c) return failWith(Outcome::NoConnection, msg_.unreachableResult);
  if (!c.send(w)) return failWith(Outcome::SendFailed);
  PacketOrder order;
  for (bool first = true;; first = false) {
    if (!first && options.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
    int len = c.receive(msg_.replySize, msg_.waitMs);
    if (len < 0) return failWith(Outcome::NoReply);
    // Checked on the first packet alone; later ones are judged by their count, number and records.
    if (first && refusedForRight(c.buf.data(), len)) return kRequestFailed;
    FieldReader r(kQuiet, c.buf.data(), len);
    int count = 0, number = 0;
    if (!r.readInt("Packet count", count)) return failWith(Outcome::BrokenList);
    // Tested before the packet number is read, so an empty answer may end after its count. With a
    // negative zeroCountResult, a "0 of 0" packet goes on through the normal path and the list
    // gives 1.
    if (first && count == 0 && options.zeroCountResult >= 0) {
      outcome_ = Outcome::Done;
      return options.zeroCountResult;
    }
    if (!r.readInt("Packet number", number) || !order.next(count, number)) return failWith(Outcome::BrokenList);
    if (options.packetHead && !options.packetHead(r)) return failWith(Outcome::BrokenList);
    // The record function must read its record's fields in order, since the same reader then looks
    // for the next SEQUENCE.
    while (r.nextSequence(options.label))
      if (!record(r)) return failWith(Outcome::BrokenList);
    if (options.progress) options.progress(count, number);
    if (number == count) break;
  }
  outcome_ = Outcome::Done;
  return 1;
}

int HubRequest::itemList(std::size_t count, const BodyFn& fixedFields, const ItemFn& writeItem,
                         const SingleReplyFn& reply, const ItemListOptions& options) {
  // A zero or negative setting becomes one item per packet, which also keeps the division below
  // from dividing by zero.
  const int per = options.perPacket > 0 ? options.perPacket : 1;
  const bool empty = count == 0;
  if (empty && !options.sendEmptyPacket) return failWith(Outcome::NoReply);
  // Rounds up: 101 items at 50 a packet give 100 / 50 + 1 = 3. Zero items are handled apart
  // because count is unsigned and count - 1 would wrap around.
  const int packets = empty ? 0 : static_cast<int>((count - 1) / static_cast<std::size_t>(per) + 1);

  // Every packet is built before the connection opens, so a field that does not fit sends nothing.
  std::vector<std::vector<unsigned char>> built;
  PacketWriter w(kQuiet, msg_.requestSize);
  w.setHeader(kRequestKind, msg_.module, msg_.group, msg_.command, 1);
  std::size_t i = 0;
  // Runs once with number 0 for an empty list, ending when built holds that packet; otherwise it
  // counts from 1 to packets.
  for (int number = empty ? 0 : 1; empty ? built.empty() : number <= packets; ++number) {
    w.clearBody();
    RequestBody b(w);
    bool fits = b.addInt("Packet count", packets) && b.addInt("Packet number", number) &&
                (!fixedFields || fixedFields(b));
    // i is not reset between packets, so at 50 a packet the second one starts with the item at
    // index 50, numbered 51.
    for (int k = 0; fits && k < per && i < count; ++k, ++i)
      fits = b.addSequence("Item", static_cast<int>(i + 1)) && writeItem(b, i) && !b.failed();
    if (!fits || b.failed()) return failWith(b.tooLong() ? Outcome::TooLong : Outcome::NoRoom);
    const unsigned char* p = w.finish();
    // Copied out, because the writer is cleared and used again for the next packet.
    built.emplace_back(p, p + w.length());
  }

  Connection c(host_, port_, msg_);
  if (!c) return failWith(Outcome::NoConnection, msg_.unreachableResult);
  ProgressPacer pacer(options.progress);
  for (std::size_t n = 0; n < built.size(); ++n) {
    int err = 0;
    if (wirelink_tcp_client_send(c.client, built[n].data(), static_cast<int>(built[n].size()), &err) != 0)
      return failWith(Outcome::SendFailed);
    pacer.packet(packets, static_cast<int>(n + 1));
  }
  return readSingle(c, msg_.replySize, reply);
}

int HubRequest::upload(const std::string& path, const BodyFn& fixedFields, const SingleReplyFn& reply,
                       const UploadOptions& options) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return failWith(Outcome::FileFailed, kFileUnreadable);
  // Closes the file on each return below, early failures included.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (std::fseek(f, 0, SEEK_END) != 0) return failWith(Outcome::FileFailed, kFileUnreadable);
  long size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return failWith(Outcome::FileFailed, kFileUnreadable);
  // 8100 bytes give 2 packets and 8101 give 3. An empty file gives -1 / 4050 + 1 = 1, as the
  // division truncates toward zero, so one packet with an empty fragment is still sent.
  const int packets = static_cast<int>((size - 1) / kFragmentBytes + 1);
  // 8101 bytes leave a remainder of 1 and mark the last packet; 8100 leave none. A flagBytes of
  // zero or more replaces the file size in this test but does not change the number of packets.
  const bool partialLast = (options.flagBytes >= 0 ? options.flagBytes : size) % kFragmentBytes != 0;

  Connection c(host_, port_, msg_);
  if (!c) return failWith(Outcome::NoConnection, msg_.unreachableResult);
  ProgressPacer pacer(options.progress);
  PacketWriter w(kQuiet, msg_.requestSize);
  unsigned char fragment[kFragmentBytes];
  for (int number = 1; number <= packets; ++number) {
    std::size_t got = std::fread(fragment, 1, sizeof fragment, f);
    // A short read is normal at the end of the file, so only a read error stops the upload.
    if (got < sizeof fragment && std::ferror(f)) return failWith(Outcome::FileFailed);
    const bool last = number == packets;
    // Set anew for each packet because its last argument can differ on the final one.
    w.setHeader(kUploadKind, msg_.module, msg_.group, msg_.command, last && partialLast ? 1 : 0);
    w.clearBody();
    RequestBody b(w);
    bool fits = b.addInt("Packet count", packets) && b.addInt("Packet number", number) &&
                (!fixedFields || fixedFields(b)) &&
                b.addBits(options.fragmentField, fragment, static_cast<int>(got));
    if (!fits || b.failed()) return failWith(b.tooLong() ? Outcome::TooLong : Outcome::NoRoom);
    if (!c.send(w)) return failWith(Outcome::SendFailed);
    pacer.packet(packets, number);
  }
  return readSingle(c, 100, reply);
}

int HubRequest::download(const BodyFn& body, const RecordReplyFn& head,
                         const std::function<bool(const unsigned char*, int)>& sink,
                         const DownloadOptions& options) {
  PacketWriter w(kQuiet, msg_.requestSize);
  if (!buildSingle(w, body)) return kRequestFailed;
  Connection c(host_, port_, msg_);
  if (!c) return failWith(Outcome::NoConnection, msg_.unreachableResult);
  if (!c.send(w)) return failWith(Outcome::SendFailed);
  ProgressPacer pacer(options.progress);
  std::vector<unsigned char> fragment(static_cast<std::size_t>(qarv::packet::kMaxPacket));
  PacketOrder order;
  long long received = 0;
  for (bool first = true;; first = false) {
    int len = c.receive(msg_.replySize, msg_.waitMs);
    if (len < 0) return failWith(Outcome::NoReply);
    if (first && refusedForRight(c.buf.data(), len)) return kRequestFailed;
    FieldReader r(kQuiet, c.buf.data(), len);
    int count = 0, number = 0, size = 0;
    // The fields are read in the order they are sent, so head must consume exactly those between
    // the number and the content. The numbering is checked before head runs.
    if (!r.readInt("Packet count", count) || !r.readInt("Packet number", number) || !order.next(count, number) ||
        (head && !head(r)) ||
        !r.readBitString("Content", fragment.data(), static_cast<int>(fragment.size()), size))
      return failWith(Outcome::BrokenList);
    received += size;
    // Asked after head has run, so head can store the size that this function returns. The check
    // comes before the sink, which therefore never gets the fragment that exceeds it.
    if (options.announcedBytes && received > options.announcedBytes()) return failWith(Outcome::BrokenList);
    // A sink that returns false, for example when it cannot write, ends the download as
    // FileFailed; fragments it took earlier stay with it.
    if (!sink(fragment.data(), size)) return failWith(Outcome::FileFailed);
    pacer.packet(count, number);
    if (number == count) break;
  }
  outcome_ = Outcome::Done;
  return 1;
}

}  // namespace qarv::plugin
