#pragma once
// The operator's side of the telemetry messages for the tests: the module behind a real wirelink
// server on loopback, requests built and replies read as the client does, over a real TCP client.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

namespace telemetry::test {

using Packet = std::vector<unsigned char>;
using Field = std::variant<int, std::string>;

// A request of group 1: kind 1, module 5, the command, 0, the reply-wanted flag, then the fields.
Packet request(int command, std::vector<Field> fields, bool replyWanted = true, int group = 1);

// telemetryRequestMain behind a wirelink server on 127.0.0.1.
class TelemetryServer {
 public:
  explicit TelemetryServer(DbPool* pool);
  ~TelemetryServer();
  int port() const { return port_; }

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
  wirelink_server* server_ = nullptr;
  DbPool* pool_;
  int port_ = 0;
};

// One connection to the server, as the client opens one per request.
class WireClient {
 public:
  explicit WireClient(int port);
  ~WireClient();
  bool send(const Packet& p);
  // One reply packet within the time-out; false when none came.
  bool receive(Packet& p, int timeoutMs = 5000);

 private:
  wirelink_client* client_ = nullptr;
};

// Single reply of INTEGER fields, read as the client reads it.
struct IntReply {
  bool received = false;
  Packet header;
  std::vector<int> values;
};
IntReply exchangeInts(int port, const Packet& req, int fieldCount);

// List replies, read packet by packet until the packet number equals the count.
struct ListReply {
  bool complete = false;  // read to the last packet (what makes the client's request succeed)
  bool failed = false;    // a packet whose count could not be read: the client's request fails
  std::vector<int> counts, numbers, lastTimes;
  std::vector<int> recordsPerPacket;
  struct Item {
    int itemType, deviceId;
    std::string name, productClass, oui, serial, ip;
    int pollInterval, status;
  };
  struct Sample {
    int id, itemType, deviceId, time, portIndex;
    std::string data;
  };
  std::vector<Item> items;
  std::vector<Sample> samples;
};
enum class ListKind { Items, Samples, SamplesWithLastTime };
ListReply exchangeList(int port, const Packet& req, ListKind kind);

// True when the module sent nothing for `req`: a query sent behind it on the same connection gets
// the first reply.
bool noReplyTo(int port, const Packet& req);

}  // namespace telemetry::test
