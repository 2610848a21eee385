#pragma once
// The one way a client or plug-in talks to the hub: a request opens its own connection, sends one or
// several module packets, reads one reply or a paged list, closes on every path and returns an int.
// Easy to get wrong: a text that does not fit its field or buffer must fail before any connection
// opens, and a reply that carries only a header is a refusal (0), never a success. A reply whose
// header marks a refusal for a right, or a failure of the hub's database, gives the request's failure
// result as before, and the process's refusal notice tells the operator why
// (plugins/host/right_refusal.h).
//
//   HubRequest req(host, port, {1, 1, 17, "KeepAlive", 100, 200, 15000, kHubUnreachable});
//   int result = req.exchange(
//       [&](RequestBody& b) { return b.addInt("Operator id", id) && b.addInt("Time", now); },
//       [&](ReplyFields& r, int& code) { return r.readInt("retcode", code); });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::plugin {

constexpr int kRequestFailed = 0;   // nothing sent, no connection, no reply or a reply that does not parse
constexpr int kHubUnreachable = 4;  // the result some messages give when no connection opens
constexpr int kFileUnreadable = -1; // an upload whose file cannot be opened or measured

constexpr int kFragmentBytes = 4050;  // file bytes in one upload packet

// What one message needs of the frame.
struct HubMessage {
  uint8_t module = 0;
  uint8_t group = 0;
  uint8_t command = 0;
  const char* name = "";         // the message's name, for log texts ("UserLogin")
  int requestSize = 4096;        // the zero-filled request buffer, header included
  int replySize = 4096;          // the receive buffer of each reply packet
  int waitMs = 5000;             // the longest wait for each reply packet
  int unreachableResult = kRequestFailed;  // the result when no connection opens
  // Sent without the session packet (the login: it opens a session, and the hub closes a connection
  // whose secret names none, as that of an ended or purged session does).
  bool withoutSession = false;
};

// Why the last call of a HubRequest ended the way it did (tests and log texts).
enum class Outcome {
  Done,         // a reply was read; the result is the module's
  TooLong,      // a text exceeded its field's byte limit: nothing sent, no connection opened
  NoRoom,       // the fields did not fit the request buffer: nothing sent, no connection opened
  NoConnection,
  SendFailed,
  NoReply,      // no packet within the wait (or the connection broke)
  BadReply,     // a required field did not parse (a header-only reply included)
  BrokenList,   // a list packet's count or number did not parse, or a record field
  FileFailed,   // an upload file could not be read
  RefusedForRight,  // the hub refused the request: the operator does not hold the right for it
  DatabaseFailed,   // the hub could not carry it out: its database failed
};

// The body of a request packet, over the shared packet writer. Texts are checked against the byte
// limit that the receiving side gives them (UTF-8 bytes, not characters) before they are written.
class RequestBody {
 public:
  explicit RequestBody(qarv::packet::PacketWriter& w) : w_(w) {}

  bool addInt(const char* field, int value) { return ok(w_.addInt(field, value)); }
  // OCTET STRING of at most maxBytes bytes (0: no limit but the buffer).
  bool addText(const char* field, std::string_view text, int maxBytes = 0);
  // BIT STRING carrying a text.
  bool addBitText(const char* field, std::string_view text, int maxBytes = 0);
  // NULL when empty, else OCTET STRING / BIT STRING.
  bool addNullOrText(const char* field, std::string_view text, int maxBytes = 0);
  bool addNullOrBitText(const char* field, std::string_view text, int maxBytes = 0);
  bool addBits(const char* field, const void* data, int size) { return ok(w_.addBitString(field, data, size)); }
  bool addNull(const char* field) { return ok(w_.addNull(field)); }
  bool addSequence(const char* field, int number) { return ok(w_.addSequence(field, number)); }

  bool tooLong() const { return tooLong_; }
  bool failed() const { return failed_; }

 private:
  bool ok(bool added) {
    if (!added) failed_ = true;
    return added;
  }
  bool limit(std::string_view text, int maxBytes);

  qarv::packet::PacketWriter& w_;
  bool tooLong_ = false;
  bool failed_ = false;
};

using ReplyFields = qarv::packet::FieldReader;

// Writes the request's own fields; false when one does not fit.
using BodyFn = std::function<bool(RequestBody&)>;
// Reads a single reply: stores the result code, reads the further fields; false when a required one
// does not parse (the request then gives 0).
using SingleReplyFn = std::function<bool(ReplyFields&, int& result)>;
// Reads the fields of a record reply (no result code): false when one does not parse.
using RecordReplyFn = std::function<bool(ReplyFields&)>;
// Reads one record of a list (the SEQUENCE is already entered); false when a field does not parse.
using ListRecordFn = std::function<bool(ReplyFields&)>;
// Writes item i of a multi-packet request (behind its SEQUENCE header).
using ItemFn = std::function<bool(RequestBody&, std::size_t index)>;
// Progress of a multi-packet transfer: packet count and the number just sent or received.
using ProgressFn = std::function<void(int count, int number)>;

struct ListOptions {
  const char* label = "Parse Record";  // names the record in codec failure texts
  int pauseMs = 0;                     // pause before each further packet
  int zeroCountResult = -1;            // >= 0: a first packet with count 0 ends the list with this result
  ProgressFn progress;                 // after every packet read
  // Reads the fields that every packet carries between its number and its records (null: none);
  // false when one does not parse.
  RecordReplyFn packetHead;
};

struct ItemListOptions {
  int perPacket = 50;
  // Zero items: send one packet with count 0 and number 0 and only the fixed fields (else nothing is
  // sent and the request gives 0 without connecting).
  bool sendEmptyPacket = false;
  ProgressFn progress;  // after every packet sent
};

struct UploadOptions {
  const char* fragmentField = "Content";
  // The size byte 5 of the last packet is judged by (a record's size where its message says so); the
  // fragments always follow the file. Negative: the file's size.
  long long flagBytes = -1;
  ProgressFn progress;  // first packet, last packet and at most every 2 s between
};

struct DownloadOptions {
  ProgressFn progress;  // as for uploads
  // The size that the head announced (asked after each head is read; null: none): the download fails
  // as soon as more bytes come.
  std::function<long long()> announcedBytes;
};

class HubRequest {
 public:
  HubRequest(std::string_view hubHost, int hubPort, const HubMessage& message);
  // Leaves its outcome to LastOutcomeOnThisThread.
  ~HubRequest();

  // One packet out, one reply in. The reply function gets the fields behind the header.
  int exchange(const BodyFn& body, const SingleReplyFn& reply);
  // One packet out; a reply of fields without a result code; 1 when they were read.
  int record(const BodyFn& body, const RecordReplyFn& reply);
  // One packet out; a paged list in (count, number, records) until number == count; 1 when read to the
  // end. Every packet must carry the first one's count and the next number: anything else (a repeat,
  // a gap, a number beyond the count) fails the list. Records read before a failure stay with the caller.
  int list(const BodyFn& body, const ListRecordFn& record, const ListOptions& options = {});
  // `count` items at `perPacket` a packet: every packet carries packet count, packet number, the fixed
  // fields and its items, each behind a SEQUENCE numbered over the whole list; one reply after the last.
  int itemList(std::size_t count, const BodyFn& fixedFields, const ItemFn& writeItem, const SingleReplyFn& reply,
               const ItemListOptions& options = {});
  // A file in fragments of 4050 bytes (kind 4 packets; byte 5 set on a last, partial fragment, or as
  // options.flagBytes says): every
  // packet carries count, number, the fixed fields and the fragment as BIT STRING; one reply after the
  // last. kFileUnreadable when the file cannot be opened or measured.
  int upload(const std::string& path, const BodyFn& fixedFields, const SingleReplyFn& reply,
             const UploadOptions& options = {});
  // One packet out; fragments in until number == count. Each packet: count, number, the fields that
  // `head` reads, then a BIT STRING handed to `sink`. 1 when every packet came (the caller checks sizes).
  // Packets are bounded as in list(), bytes by options.announcedBytes.
  int download(const BodyFn& body, const RecordReplyFn& head,
               const std::function<bool(const unsigned char* data, int size)>& sink,
               const DownloadOptions& options = {});

  Outcome outcome() const { return outcome_; }

 private:
  struct Connection;
  bool buildSingle(qarv::packet::PacketWriter& w, const BodyFn& body);
  int failWith(Outcome why, int result = kRequestFailed);
  int readSingle(Connection& c, int replySize, const SingleReplyFn& reply);
  // True (and the notice told) when a received reply refuses the request for a right, or fails it
  // because the hub's database failed.
  bool refusedForRight(const unsigned char* reply, int length);

  std::string host_;
  int port_;
  HubMessage msg_;
  Outcome outcome_ = Outcome::Done;
};

// The outcome of the request that ended last on this thread: a form that reads off the GUI thread
// learns from the thread that read why a request failed.
Outcome LastOutcomeOnThisThread();

}  // namespace qarv::plugin
