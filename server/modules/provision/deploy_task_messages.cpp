#include "server/modules/provision/deploy_task_messages.h"

#include <vector>

#include "server/modules/common/change_mark.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/id_list_request.h"
#include "server/modules/provision/message_fields.h"
#include "server/modules/provision/task_device_messages.h"

namespace provision {
namespace {

using qarv::packet::FieldReader;
using qarv::packet::ListReplyWriter;
using qarv::packet::PacketWriter;

constexpr int kNameSize = 100;
constexpr int kCreatorSize = 100;
constexpr int kTasksPerPacket = 10;

enum {
  kDescDevicesDeleteFailed = 60243,
  kDescStart = 60247,
  kDescSuspend = 60248,
  kDescResume = 60249,
  kDescChange = 60241,
  kDescDeleted = 60250,
};

std::string taskName(DbConnection* conn, int id) {
  TDeployTask t;
  t.queryTaskForID(conn, id);
  return t.NAME;
}

int descriptionOf(int opercode) {
  switch (opercode) {
    case kStepExecute: return kDescStart;
    case kStepHangUp: return kDescSuspend;
    case kStepResume: return kDescResume;
    case kStepChange: return kDescChange;
    default: return 0;
  }
}

}  // namespace

void AddTask(const Request& req) {
  const auto log = logFor("AddTask");
  TDeployTask t;
  FieldReader r(log, req.packet, req.length);
  if (!r.readInt("id", t.ID) || !r.readString("name", t.NAME, kNameSize) || !r.readInt("type", t.TYPE) ||
      !r.readInt("createTime", t.CREATETIME) || !r.readInt("dispatchType", t.DISPATCHWAY) ||
      !r.readInt("dispatchTime", t.DISPATCHTIME) || !r.readString("creator", t.CREATOR, kCreatorSize) ||
      !r.readInt("status", t.STATUS) || !r.readInt("startTime", t.STARTTIME) || !r.readInt("endTime", t.ENDTIME) ||
      !r.readString("description", t.DESCRIPTION, kDescSize))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  t.RESULT = 0;
  const int retcode = t.addTask(db.get());
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", t.ID}});
}

void TaskList(const Request& req) {
  const auto log = logFor("TaskList");
  std::vector<TDeployTask> tasks;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    TDeployTask::queryAllTask(db.get(), tasks);
  }
  // An empty list is answered "0 of 0" like the other lists, so the client is not left waiting.
  if (tasks.empty()) log.info("TDeployTask::queryAllTask empty.");
  ListReplyWriter writer(log, req.packet, kTasksPerPacket);
  writer.send(
      req.conn, tasks.size(),
      [&](PacketWriter& w, size_t i) {
        const TDeployTask& t = tasks[i];
        return w.addInt("id", t.ID) && w.addString("name", t.NAME) && w.addInt("type", t.TYPE) &&
               w.addInt("createtime", t.CREATETIME) && w.addInt("dispatchtype", t.DISPATCHWAY) &&
               w.addInt("dispatchtime", t.DISPATCHTIME) && w.addString("creator", t.CREATOR) &&
               w.addInt("status", t.STATUS) && w.addInt("starttime", t.STARTTIME) && w.addInt("endtime", t.ENDTIME) &&
               w.addString("description", t.DESCRIPTION) && w.addInt("RESULT", t.RESULT) &&
               w.addInt("ModifySeq", t.MODIFYSEQ);
      },
      ListReplyWriter::Empty::SendZeroPacket);
}

namespace {

// Applies one operator step to the stored task: 1 done, -1 the step is not allowed from the status
// the task has now, kChangedMeanwhile (who and when in `mark`) a change of a task that another
// operator changed after `seq` was read, 0 failure (no such task included). Status and result are
// the module's own, and only a change writes the dispatch and description: the rest of what the
// client sends is its copy of the list, which may be stale.
int applyTaskStep(DbConnection* conn, int step, const TDeployTask& change, int seq, const std::string& modifier,
                  qarv::modules::ChangeMark& mark) {
  bool rerun = false;
  // A change keeps the status (deployTaskStatusAfter): it is refused only by its change counter.
  const bool changing = step != kStepExecute && step != kStepHangUp && step != kStepResume;
  // The hub's poll may move the status between the read and the write; the write holds only on the
  // status it was decided from, and is decided again otherwise.
  for (int attempt = 0; attempt < 3; ++attempt) {
    TDeployTask t;
    if (t.queryTaskForID(conn, change.ID) != 1) return 0;
    const int next = deployTaskStatusAfter(step, t.STATUS);
    if (next < 0) return -1;
    const int from = t.STATUS;
    t.STATUS = next;
    if (changing) {
      t.DISPATCHWAY = change.DISPATCHWAY;
      t.DISPATCHTIME = change.DISPATCHTIME;
      t.DESCRIPTION = change.DESCRIPTION;
      const int stored = t.updateTaskChange(conn, from, seq, modifier, now(), mark);
      if (stored != -1) return stored;
      continue;
    }
    if (step == kStepExecute || step == kStepResume) t.STARTTIME = static_cast<int>(now());
    // Executing a finished task runs it again: every device is pending once more.
    if (step == kStepExecute && !rerun) rerun = TDeployTask::restartFinishedDevices(conn, t.ID) == 1;
    if (rerun) {
      t.ENDTIME = 0;
      t.RESULT = -1;
    }
    const int stored = t.updateTaskFromStatus(conn, from);
    if (stored != -1) return stored;
  }
  return 0;
}

}  // namespace

void ModifyTask(const Request& req) {
  const auto log = logFor("ModifyTask");
  std::string login;
  int opercode = 0;
  int sentStatus = 0, sentResult = 0;  // read for the layout, never stored
  TDeployTask change;
  FieldReader r(log, req.packet, req.length);
  int seq = qarv::modules::kNoChangeCheck;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("opercode", opercode) ||
      !r.readInt("id", change.ID) || !r.readInt("dispatchType", change.DISPATCHWAY) ||
      !r.readInt("dispatchTime", change.DISPATCHTIME) || !r.readInt("status", sentStatus) ||
      !r.readString("description", change.DESCRIPTION, kDescSize) || !r.readInt("result", sentResult) ||
      !qarv::modules::readChangeSeq(r, seq))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  qarv::modules::ChangeMark mark;
  const int retcode = applyTaskStep(db.get(), opercode, change, seq, req.actor.loginName, mark);
  TDeployTask stored;
  stored.queryTaskForID(db.get(), change.ID);
  const bool changedMeanwhile = retcode == qarv::modules::kChangedMeanwhile;
  if (!(retcode == 1 && opercode == kStepChange)) {
    const int desc = descriptionOf(opercode);
    qarv::modules::writeOperLog(db.get(), req, desc ? GOperLog::textId(desc, {stored.NAME}) : "", retcode == 1,
                                GOperLog::textId(changedMeanwhile ? kWhyChanged : kWhyUpdate), now());
  }
  if (!req.replyWanted()) return;
  if (changedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});

  // The devices are woken after the reply: the operator does not wait for them.
  if (retcode != 1 || opercode != kStepExecute || stored.ID == 0) return;
  std::vector<DeployTaskDeviceData> devices;
  if (TDeployTask::queryDeployDevicesForID(db.get(), stored.ID, devices) != 1) return;
  std::vector<int> ids;
  for (const DeployTaskDeviceData& d : devices) ids.push_back(d.deviceId);
  wakeIfServable(db.get(), stored, ids, WakeKind::Deploy);
}

void DeleteTask(const Request& req) {
  const auto log = logFor("DeleteTask");
  const IdListRequest request = readIdListRequest(req, log, "Delete Task", "SELECT COUNT(*) FROM t_deploy_task",
                                                    StopCheck::BetweenPackets);
  if (!request.complete) return;
  const std::vector<int>& ids = request.ids;

  PooledConnection db(req.pool, log);
  if (!db) return;
  const int64_t time = now();
  // The request succeeds only when every task went; an empty list deleted nothing.
  int retcode = ids.empty() ? 0 : 1;
  for (int id : ids) {
    TDeployTask t;
    t.queryTaskForID(db.get(), id);
    const int deleted = TDeployTask::deleteForID(db.get(), id);
    if (deleted != 1) retcode = 0;
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescDeleted, {t.NAME}), deleted == 1,
                                GOperLog::textId(kWhyDelete, {""}, false), time);
  }
  db.release();
  if (!request.replyWanted) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
}

void QueryDeployTaskDevices(const Request& req) {
  replyTaskDevices(req, "QueryDeployTaskDevices", kDeployDeviceRows, "TDeployTask::QueryDeployTaskDevices empty.");
}

void DeleteDeployTaskDevices(const Request& req) {
  deleteTaskDevices(req, "DeleteDeployTaskDevices", kDeployDeviceRows, taskName, kDescDevicesDeleteFailed);
}

}  // namespace provision
