/*
 * Builds telemetry requests and reads the replies over TCP, with a new connection for each
 * exchange. A request is an 8-byte header followed by ASN.1 fields, and replies are read past the
 * same header length. The exchange functions return whatever was read before a failure, so a test
 * must look at received or complete before it relies on the values.
 */
#include "server/modules/telemetry/tests/wire_client.h"

#include <gtest/gtest.h>

#include "platform/wirelink/asn1.h"
#include "platform/wirelink/packet_reader.h"

namespace telemetry::test {

Packet request(int command, std::vector<Field> fields, bool replyWanted, int group) {
  Packet p(4096, 0);
  p[0] = 1;
  p[1] = 5;
  p[2] = static_cast<unsigned char>(group);
  p[3] = static_cast<unsigned char>(command);
  p[5] = replyWanted ? 1 : 0;
  // Fields start behind the header, whose length bytes can only be filled in once they are
  // written. Byte 4 keeps its zero.
  unsigned char* pos = p.data() + 8;
  int remaining = 4096 - 8;
  char err[ASN_ERRBUF_SIZE];
  for (const Field& f : fields) {
    if (const int* v = std::get_if<int>(&f))
      pos = asn_build_int(pos, &remaining, ASN_INTEGER, v, 4, err);
    else {
      const std::string& s = std::get<std::string>(f);
      pos = asn_build_string(pos, &remaining, ASN_OCTET_STR, s.data(), static_cast<int>(s.size()), err);
    }
    // A null position cannot be passed to the next build call, so the loop ends here with the test
    // marked as failed.
    if (!pos) {
      ADD_FAILURE() << "request field does not fit: " << err;
      break;
    }
  }
  // The length counts the header too, and goes high byte first: 300 is stored as 1 and 44.
  int length = 4096 - remaining;
  p[6] = static_cast<unsigned char>(length >> 8);
  p[7] = static_cast<unsigned char>(length & 0xff);
  p.resize(length);
  return p;
}

namespace {
using qarv::test::HubClient;
const qarv::packet::LogContext kQuiet{};  // the client logs nothing
}

IntReply exchangeInts(int port, const Packet& req, int fieldCount) {
  IntReply out;
  HubClient c(port, HubClient::OnRefusal::Fail);
  Packet p;
  if (!c.send(req) || !c.receive(p)) return out;
  out.received = true;
  out.header.assign(p.begin(), p.begin() + 8);
  qarv::packet::FieldReader r(kQuiet, p.data(), static_cast<int>(p.size()));
  for (int i = 0; i < fieldCount; ++i) {
    int v = 0;
    // A reply with fewer fields than asked for gives a shorter values list, not zeros.
    if (!r.readInt("v", v)) break;
    out.values.push_back(v);
  }
  return out;
}

ListReply exchangeList(int port, const Packet& req, ListKind kind) {
  ListReply out;
  HubClient c(port, HubClient::OnRefusal::Fail);
  if (!c.send(req)) return out;
  for (;;) {
    Packet p;
    if (!c.receive(p, 8000)) return out;
    // These checks do not stop the reading: a wrong header fails the test, but the records are
    // still collected.
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], req[3]);
    EXPECT_EQ((p[6] << 8) | p[7], static_cast<int>(p.size()));
    qarv::packet::FieldReader r(kQuiet, p.data(), static_cast<int>(p.size()));
    int count = 0, number = 0, lastTime = 0;
    // Only an unreadable count or number sets failed. A receive that fails or a broken record
    // leaves both failed and complete false.
    if (!r.readInt("count", count) || !r.readInt("number", number)) {
      out.failed = true;
      return out;
    }
    out.counts.push_back(count);
    out.numbers.push_back(number);
    if (kind == ListKind::SamplesWithLastTime) {
      if (!r.readInt("lasttime", lastTime)) return out;
      out.lastTimes.push_back(lastTime);
      // An empty result ends here whatever its packet number is; the other kinds end only through
      // the comparison below.
      if (count == 0) {
        out.recordsPerPacket.push_back(0);
        out.complete = true;
        return out;
      }
    }
    int records = 0;
    while (r.nextSequence("Parse Device Type")) {
      if (kind == ListKind::Items) {
        ListReply::Item it{};
        if (!r.readInt("itemtype", it.itemType) || !r.readInt("deviceid", it.deviceId) ||
            !r.readString("devicename", it.name, 81) || !r.readString("productclass", it.productClass, 65) ||
            !r.readString("oui", it.oui, 7) || !r.readString("SerialNumber", it.serial, 65) ||
            !r.readString("ipaddress", it.ip, 65) || !r.readInt("pollinterval", it.pollInterval) ||
            !r.readInt("status", it.status))
          return out;
        out.items.push_back(it);
      } else {
        ListReply::Sample s{};
        if (!r.readInt("id", s.id) || !r.readInt("itemtype", s.itemType) || !r.readInt("deviceid", s.deviceId) ||
            !r.readInt("time", s.time) || !r.readInt("portindex", s.portIndex) || !r.readString("data", s.data, 257))
          return out;
        out.samples.push_back(s);
      }
      ++records;
    }
    out.recordsPerPacket.push_back(records);
    // With a count of 3, reading goes on after packets 1 and 2 and completes at 3.
    if (number == count) {
      out.complete = true;
      return out;
    }
  }
}

bool noReplyTo(int port, const Packet& req) {
  HubClient c(port, HubClient::OnRefusal::Fail);
  // The probe is command 5, so req must be another command: an answer to it would come first and
  // show its own command in byte 3. No reply at all also gives false, since then the probe proves
  // nothing.
  const Packet probe = request(5, {0, 0});
  if (!c.send(req) || !c.send(probe)) return false;
  Packet p;
  if (!c.receive(p)) return false;
  return p[3] == 5;
}

}  // namespace telemetry::test
