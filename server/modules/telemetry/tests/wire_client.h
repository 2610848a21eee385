#pragma once
// The operator's side of the telemetry messages for the tests: requests built and replies read as
// the client does, over a real TCP client. The module runs behind a qarv::test::ModuleServer.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/hubclient.h"
#include "tests/support/moduleserver.h"

namespace telemetry::test {

using qarv::test::Packet;
using Field = std::variant<int, std::string>;

// A request of group 1: kind 1, module 5, the command, 0, the reply-wanted flag, then the fields.
Packet request(int command, std::vector<Field> fields, bool replyWanted = true, int group = 1);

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
