/*
 * Answers the requests that deploy and backup tasks share about their devices, with the
 * TaskDeviceTable argument choosing which tables are meant. Each handler reads its fields, borrows
 * a pooled connection for the database work and sends the reply after giving it back, so a slow
 * client does not keep a connection from others. Lists go out through ListReplyWriter, which also
 * answers an empty one.
 */
#include "server/modules/provision/task_device_messages.h"

#include <utility>

#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_list.h"
#include "server/modules/provision/message_fields.h"

namespace provision {

namespace {
constexpr int kDevicesPerPacket = 5;
}  // namespace

void replyTaskDevices(const Request& req, const char* command, TaskDeviceTable rows, const char* emptyNote) {
  using qarv::packet::ListReplyWriter;
  const auto log = logFor(command);
  int taskId = 0;
  qarv::packet::FieldReader r(log, req.packet, req.length);
  if (!r.readInt("taskid", taskId)) return;
  std::vector<DeployTaskDeviceData> devices;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    queryDeviceRows(db.get(), rows, taskId, devices);
  }
  if (devices.empty()) log.info("%s", emptyNote);
  ListReplyWriter writer(log, req.packet, kDevicesPerPacket);
  // The && chain ends at the first field that cannot be added, and the callback then returns
  // false. The state sent is stateForClients(), not the raw FINISH_STATUS.
  writer.send(
      req.conn, devices.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) {
        const DeployTaskDeviceData& d = devices[i];
        return w.addInt("taskid", d.taskId) && w.addInt("deviceid", d.deviceId) &&
               w.addInt("finishstatus", d.stateForClients()) && w.addInt("faultcode", d.faultCode) &&
               w.addNullOrString("faultstring", d.faultString) && w.addInt("linesapplied", d.linesApplied) &&
               w.addInt("linecount", d.lineCount);
      },
      ListReplyWriter::Empty::SendZeroPacket);
}

void QueryTasksHoldingDevices(const Request& req) {
  using qarv::packet::ListReplyWriter;
  const auto log = logFor("QueryTasksHoldingDevices");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::vector<int> ids;
  while (r.nextSequence("device")) {
    int id = 0;
    if (!r.readInt("deviceid", id)) return;
    // Tested before the id is added: the 300th is still accepted, the 301st has the whole request
    // refused.
    if (ids.size() == kHoldingQueryIds) return qarv::modules::replyFailure(req);
    ids.push_back(id);
  }
  struct Held {
    int kind;
    std::string name;
  };
  std::vector<Held> held;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    // With 25 deploy and 3 backup tasks the list is 20 records of kind 1, one of kind 0, then 3 of
    // kind 2: 24 records in five packets. The kind 0 record does not say which kind it cuts short;
    // its place after that kind's names does.
    for (const auto& [kind, rows] : {std::pair{1, kDeployDeviceRows}, std::pair{2, kBackupDeviceRows}}) {
      std::vector<std::string> names;
      bool more = false;
      if (queryTasksHoldingDevices(db.get(), rows, ids, kHoldingTasksNamed, names, more) != 1) {
        db.release();
        return qarv::modules::replyFailure(req);
      }
      for (std::string& n : names) held.push_back({kind, std::move(n)});
      if (more) held.push_back({0, std::string()});
    }
  }
  ListReplyWriter writer(log, req.packet, kDevicesPerPacket);
  writer.send(
      req.conn, held.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) {
        return w.addInt("kind", held[i].kind) && w.addNullOrString("name", held[i].name);
      },
      ListReplyWriter::Empty::SendZeroPacket);
}

void deleteTaskDevices(const Request& req, const char* command, TaskDeviceTable rows,
                       std::string (*nameOf)(DbConnection* conn, int taskId), int failDesc) {
  const auto log = logFor(command);
  std::string login;
  int taskId = 0, seq = qarv::modules::kNoChangeCheck;
  qarv::packet::FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("id", taskId) ||
      !qarv::modules::readChangeSeq(r, seq))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  qarv::modules::ChangeMark mark;
  // The rows are deleted without a commit, so that changeTaskDevices() can commit them together
  // with the task's counter, or drop both.
  const int retcode = changeTaskDevices(db.get(), req, rows, taskId, seq, mark, [&] {
    return deleteDeviceRows(db.get(), rows, taskId, Commit::WithCaller) == 1;
  });
  // The failure is logged while the connection is still held, as both the task's name and the log
  // entry need it.
  if (retcode != 1) {
    const int why = retcode == qarv::modules::kChangedMeanwhile ? kWhyChanged : kWhyDelete;
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(failDesc, {nameOf(db.get(), taskId)}), false,
                                GOperLog::textId(why), now());
  }
  db.release();
  if (retcode == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  if (!req.replyWanted()) return;
  // A request that sent no counter gets the return code alone; one that did also gets the counter
  // to send with its next change.
  if (seq == qarv::modules::kNoChangeCheck) return replyInts(req, log, kSmallReply, {{"retcode", retcode}});
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"ModifySeq", mark.seq}});
}

}  // namespace provision
