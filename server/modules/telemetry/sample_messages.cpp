// Samples: commands 17 to 19 of group 1.
#include <string>
#include <vector>

#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/telemetry/data_stat_result.h"
#include "server/modules/telemetry/handlers.h"

namespace telemetry {

namespace {

using qarv::packet::FieldReader;
using qarv::packet::PacketWriter;

constexpr int kDataSize = 257;
constexpr int kSamplesPerPacket = 10;

// Both list replies use this field order. The chain stops at the first field that cannot be added,
// and the callers then give up the packet.
bool writeSample(PacketWriter& w, const TDataStatResult& s) {
  return w.addInt("id", s.ID) && w.addInt("itemtype", s.ITEMTYPE) && w.addInt("deviceid", s.DEVICEID) &&
         w.addInt("time", s.TIME) && w.addInt("portindex", s.PORTINDEX) && w.addString("data", s.DATA);
}

// The new-sample list: every packet carries the item's last time behind its count and number, which
// the client sends back in its next request. No sample: one packet of count 0, number 0.
void sendSamplesWithLastTime(const Request& req, const std::vector<TDataStatResult>& list, int lastTime) {
  PacketWriter w(req.log);
  w.setReplyHeaderFor(req.packet);
  // One writer serves all packets of the list, so the former packet's body must be cleared before
  // count, number and last time are written again.
  auto startPacket = [&](int total, int number) {
    w.clearBody();
    return w.addInt(nullptr, total, "asn_build_sequence") && w.addInt(nullptr, number, "asn_build_sequence") &&
           w.addInt("lasttime", lastTime);
  };
  if (list.empty()) {
    if (startPacket(0, 0)) w.sendTo(req.conn);
    return;
  }
  // Ten samples of at most 256 data bytes always fit one packet.
  const int total = qarv::packet::packetCount(static_cast<long long>(list.size()), kSamplesPerPacket);
  int number = 0;
  // With 25 samples, packets start at i = 0, 10 and 20 and are sent after i = 9, 19 and 24. The
  // sequence number is i + 1 over the whole list, so the third packet begins with 21, not 1.
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % kSamplesPerPacket == 0 && !startPacket(total, ++number)) return;
    if (!w.addSequence(nullptr, static_cast<int>(i + 1)) || !writeSample(w, list[i])) return;
    // The second condition sends a last packet that is not full. A failed send ends the list, and
    // the packets after it are not tried.
    if (((i + 1) % kSamplesPerPacket == 0 || i + 1 == list.size()) && w.sendTo(req.conn) != 0) return;
  }
}

}  // namespace

void AddDataStatResult(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  TDataStatResult sample;
  // A field that cannot be read ends the request without a reply, before a connection is taken
  // from the pool.
  if (!r.readInt("itemtype", sample.ITEMTYPE) || !r.readInt("deviceid", sample.DEVICEID) ||
      !r.readInt("time", sample.TIME) || !r.readInt("portindex", sample.PORTINDEX) ||
      !r.readString("data", sample.DATA, kDataSize))
    return;
  PooledConnection db(req);
  if (!db) return;
  const int result = sample.addDataStatResult(db.get());
  // Released before the reply, so that a slow client does not hold a pooled connection.
  db.release();
  // A failed store is answered too, with its result in "retcode".
  if (req.replyWanted()) replyInts(req, 4096, {{"retcode", result}, {"id", sample.ID}});
}

void QueryLastUpdateDataResult(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  int itemType = 0, deviceId = 0, lastTime = 0;
  if (!r.readInt("itemtype", itemType) || !r.readInt("deviceid", deviceId) || !r.readInt("lasttime", lastTime)) return;
  PooledConnection db(req);
  if (!db) return;
  std::vector<TDataStatResult> list;
  // The query may change lastTime, so the client's own value is kept for the failure path.
  const int requested = lastTime;
  if (TDataStatResult::queryLastupdateDataResult(db.get(), itemType, deviceId, lastTime, list) != 1) {
    req.log.note("TDataStatResult::QueryLastUpdateDataResult failed.");
    // A failed query is answered like an empty one. Sending back the requested time makes the
    // client ask again from the same point, so it skips no samples.
    list.clear();
    lastTime = requested;
  }
  db.release();
  if (list.empty()) req.log.info("TDataStatResult::QueryLastUpdateDataResult empty.");
  sendSamplesWithLastTime(req, list, lastTime);
}

void QueryPortDataResult(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  int itemType = 0, deviceId = 0, portIndex = 0, startTime = 0, endTime = 0, sampleTime = 0;
  if (!r.readInt("itemtype", itemType) || !r.readInt("deviceid", deviceId) || !r.readInt("portindex", portIndex) ||
      !r.readInt("starttime", startTime) || !r.readInt("endtime", endTime) || !r.readInt("sampletime", sampleTime))
    return;
  PooledConnection db(req);
  if (!db) return;
  std::vector<TDataStatResult> list;
  if (TDataStatResult::querySampleDataResult(db.get(), itemType, deviceId, portIndex, startTime, endTime, list) != 1) {
    req.log.note("TDataStatResult::querySampleDataResult failed.");
    // The client gets the same answer for a failed query as for an empty range; only the log tells
    // them apart.
    list.clear();
  }
  db.release();
  if (list.empty()) req.log.info("TDataStatResult::querySampleDataResult empty.");
  // Thinning comes before the writer is given its size, so the reply is counted from the samples
  // kept, not from those read.
  const std::vector<TDataStatResult> kept = thinSamples(list, sampleTime);
  qarv::packet::ListReplyWriter writer(req.log, req.packet, kSamplesPerPacket);
  writer.send(
      req.conn, kept.size(), [&](PacketWriter& w, size_t i) { return writeSample(w, kept[i]); },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace telemetry
