// Group 4: QueryInteractionNotes.
#include <vector>

#include "platform/toolbelt/timetext.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/interaction_notes.h"
#include "server/modules/inventory/notes_condition.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

namespace {
constexpr int kConditionSize = 512;  // the client builds the request in 512 bytes
constexpr int kTimeSize = 33;
// Ten records hold at most 10 x (80 + 6 + 64) = 1500 bytes of names and keys, besides times and
// types.
constexpr int kNotesPerPacket = 10;
}  // namespace

// Turns the condition and the two time texts into a filter, runs the query and sends the rows in
// packets. Input that is refused, or a query that fails, is answered with nothing; a range without
// notes still gets its empty list.
void handleQueryInteractionNotes(const Request& req) {
  auto log = logFor("QueryInteractionNotes");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string condition, start, end;
  if (!(r.readString("Condition", condition, kConditionSize) && r.readString("Start Time", start, kTimeSize) &&
        r.readString("End Time", end, kTimeSize)))
    return;
  NotesCondition terms;
  // A bad condition ends the request instead of being dropped, because a query without its terms
  // would return the notes of all devices in the range. Only the parsed values go on to the query,
  // where they are bound.
  if (!parseNotesCondition(condition, terms)) {
    log.note("condition refused.");
    return;
  }
  InteractionNoteFilter filter;
  filter.deviceName = terms.deviceName;
  filter.operationType = terms.operationType;
  // The order of the bounds is not checked: a start later than the end matches no row and gives an
  // empty list.
  if (!gmt_parse_datetime(start.c_str(), &filter.from) || !gmt_parse_datetime(end.c_str(), &filter.to)) {
    log.note("time range refused.");
    return;
  }
  std::vector<InteractionNoteRow> rows;
  {
    // The connection is held for the query only. The error number and text are read inside the
    // block because they come from that connection.
    PooledConnection db(req.pool, log);
    if (!db) return;
    if (queryInteractionNotes(db.get(), filter, rows) != 1) {
      log.note("queryInteractionNotes failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
      return;
    }
  }
  qarv::packet::ListReplyWriter list(log, req.packet, kNotesPerPacket);
  list.send(
      req.conn, rows.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) {
        const InteractionNoteRow& n = rows[i];
        char time[32] = {};
        gmt_datetime_format(n.operateTime, time, sizeof time);
        // Each text is cut to its own limit in bytes, so one overlong value shortens itself and
        // not the record.
        return w.addString("Device Name", toolbelt::cutBytes(n.deviceName, 80)) && w.addString("OUI", toolbelt::cutBytes(n.OUI, 6)) &&
               w.addString("Serial Number", toolbelt::cutBytes(n.serialNumber, 64)) && w.addString("Operate Time", time) &&
               w.addInt("Operation Type", n.operationType);
      },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace inventory
