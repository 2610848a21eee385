/*
 * Answers the client's requests about backup tasks: it creates, lists, changes and deletes them,
 * and handles their device rows and receiver folders. A handler typically reads its fields, takes
 * a pooled connection, lets the task store do the work and replies with a retcode or a list; a
 * request whose fields cannot be read gets no reply from here. Creating a task takes two requests
 * in order: AddBackupDeviceTask stores the task, then AddBackupTaskDevices stores its devices and
 * finishes the creation. Changes to a task go through a change mark, so an edit based on an
 * outdated copy is told apart from a failed one.
 */
#include "server/modules/provision/backup_task_messages.h"

#include <vector>

#include "server/modules/common/change_mark.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/backup_task_store.h"
#include "server/modules/provision/id_list_request.h"
#include "server/modules/provision/message_fields.h"
#include "server/modules/provision/task_device_messages.h"

namespace provision {
namespace {

using qarv::packet::FieldReader;
using qarv::packet::ListReplyWriter;
using qarv::packet::PacketWriter;

// Size limits given to the reader for the text fields of a request; the list replies do not use
// them.
constexpr int kNameSize = 30;
constexpr int kCreatorSize = 31;
constexpr int kDirSize = 257;
constexpr int kFilterSize = 200;
constexpr int kPerPacket = 5;

// Text ids of the operation log entries, each filled in with the task's name.
enum {
  kDescDevicesAdded = 60261,
  kDescAddFailed = 60262,
  kDescDevicesAddFailed = 60263,
  kDescDeleted = 60264,
  kDescDevicesChanged = 60265,
  kDescModifyFailed = 60266,
  kDescDevicesDeleteFailed = 60267,
  kDescDevicesChangeFailed = 60268,
};

// Fields 2 to 12 of the task record, as commands 1 and 7 carry them.
bool readTaskFields(FieldReader& r, TBackupDeviceTask& t) {
  // The chain stops at the first field that fails and leaves `t` partly filled, so a caller must
  // drop `t` on false. The task's id is not among these fields: a change request reads it before
  // calling here.
  return r.readString("name", t.NAME, kNameSize) && r.readInt("type", t.TYPE) &&
         r.readInt("createtime", t.CREATETIME) && r.readInt("dispatchway", t.DISPATCHWAY) &&
         r.readInt("dispatchtime", t.DISPATCHTIME) && r.readString("creator", t.CREATOR, kCreatorSize) &&
         r.readInt("status", t.STATUS) && r.readString("backupdir", t.BACKUPDIR, kDirSize) &&
         r.readInt("starttime", t.STARTTIME) && r.readInt("endtime", t.ENDTIME) &&
         r.readString("description", t.DESCRIPTION, kDescSize);
}

// Given to deleteTaskDevices as a callback, which is why it takes a connection and an id instead
// of a loaded task.
std::string taskName(DbConnection* conn, int id) {
  TBackupDeviceTask t;
  t.queryBackupDeviceTaskForID(conn, id);
  return t.NAME;
}

// Both list handlers end here, after their connection's scope has closed. An empty list is noted
// in the log and still answered, with a zero packet, so the client is not left waiting.
void sendTaskList(const Request& req, const qarv::packet::LogContext& log, const std::vector<TBackupDeviceTask>& tasks,
                  const char* emptyNote) {
  if (tasks.empty()) log.info("%s", emptyNote);
  ListReplyWriter writer(log, req.packet, kPerPacket);
  writer.send(
      req.conn, tasks.size(),
      [&](PacketWriter& w, size_t i) {
        const TBackupDeviceTask& t = tasks[i];
        return w.addInt("id", t.ID) && w.addString("name", t.NAME) && w.addInt("type", t.TYPE) &&
               w.addInt("createtime", t.CREATETIME) && w.addInt("dispatchway", t.DISPATCHWAY) &&
               w.addInt("dispatchtime", t.DISPATCHTIME) && w.addString("creator", t.CREATOR) &&
               w.addInt("status", t.STATUS) && w.addString("backupdir", t.BACKUPDIR) &&
               w.addInt("starttime", t.STARTTIME) && w.addInt("endtime", t.ENDTIME) &&
               w.addString("description", t.DESCRIPTION) && w.addInt("result", t.RESULT) &&
               w.addInt("ModifySeq", t.MODIFYSEQ) && w.addString("receivers", t.RECEIVERS);
      },
      ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace

void AddBackupDeviceTask(const Request& req) {
  const auto log = logFor("AddBackupDeviceTask");
  std::string login;
  TBackupDeviceTask t;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !readTaskFields(r, t)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  // RESULT is not among the fields the client sends, so it gets its starting value here.
  t.RESULT = 0;
  // The first of the requests that make a backup task: made once its devices are stored.
  const int retcode = t.addBackupDeviceTask(db.get(), true);
  // Only a failure is logged here; a success gets its entry once the devices are stored. A retcode
  // of -1 is logged as a name that exists, any other failure as a failed insert.
  if (retcode != 1) {
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescAddFailed, {t.NAME}), false,
                                GOperLog::textId(retcode == -1 ? kWhyExists : kWhyInsert), now());
  }
  // Released before the reply, so a slow client does not hold a pooled connection.
  db.release();
  if (!req.replyWanted()) return;
  // The client needs the id for its next request, which adds the devices; on failure it gets 0.
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", retcode == 1 ? t.ID : 0}});
}

void QueryBackupDeviceTask(const Request& req) {
  const auto log = logFor("QueryBackupDeviceTask");
  std::string filter;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Content", filter, kFilterSize)) return;
  std::vector<TBackupDeviceTask> tasks;
  {
    // The connection lives only in this block: tasks and receivers are read in full before
    // anything is sent.
    PooledConnection db(req.pool, log);
    if (!db) return;
    TBackupDeviceTask::queryBackupDeviceTask(db.get(), filter, tasks);
    TBackupDevices::fillReceivers(db.get(), tasks);
  }
  sendTaskList(req, log, tasks, "TBackupDeviceTask::queryBackupDeviceTask empty.");
}

void QueryAllBackupDeviceTask(const Request& req) {
  const auto log = logFor("QueryAllBackupDeviceTask");
  std::vector<TBackupDeviceTask> tasks;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    TBackupDeviceTask::queryAllBackupDeviceTask(db.get(), tasks);
    TBackupDevices::fillReceivers(db.get(), tasks);
  }
  sendTaskList(req, log, tasks, "TBackupDeviceTask::queryAllBackupDeviceTask empty.");
}

void DeleteBackupDeviceTask(const Request& req) {
  const auto log = logFor("DeleteBackupDeviceTask");
  std::string login;
  int id = 0;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("id", id)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  TBackupDeviceTask t;
  // Loaded before the delete, since the log entry needs the name and the row is gone afterwards.
  t.queryBackupDeviceTaskForID(db.get(), id);
  const int retcode = TBackupDeviceTask::deleteForID(db.get(), id);
  qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescDeleted, {t.NAME}), retcode == 1,
                              GOperLog::textId(kWhyDelete), now());
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
}

void AddBackupTaskDevices(const Request& req) {
  const auto log = logFor("AddBackupTaskDevices");
  TaskDevicesRequest request = readTaskDevicesRequest(req, log, "operCode");
  if (!request.complete) return;

  PooledConnection db(req.pool, log);
  if (!db) return;
  // The task's backup files go to the client of the operator the access check admitted.
  // Its devices are the last step of a task's creation: the task is made once they are stored.
  int retcode = TBackupDevices::addBackupTaskDevices(db.get(), req.actor.loginName, request.taskId, request.ids);
  // Runs only when the devices were stored, and its result replaces theirs: if they return 1 and
  // this returns 0, the request is logged and answered as failed and no device is woken.
  if (retcode == 1) retcode = TBackupDeviceTask::finishCreation(db.get(), request.taskId);
  TBackupDeviceTask t;
  t.queryBackupDeviceTaskForID(db.get(), request.taskId);
  // An operCode of 0 means the devices of a new task, any other value a change to an existing one;
  // here it only picks the log text.
  const int desc = retcode == 1 ? (request.operCode == 0 ? kDescDevicesAdded : kDescDevicesChanged)
                                : (request.operCode == 0 ? kDescDevicesAddFailed : kDescDevicesChangeFailed);
  qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(desc, {t.NAME}), retcode == 1,
                              GOperLog::textId(kWhyInsert), now());
  if (!request.replyWanted) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
  // Comes after the reply, so the client does not wait for the wake-ups. The connection is still
  // needed here, so this handler does not release it early.
  if (retcode == 1) wakeIfServable(db.get(), t, request.ids, WakeKind::Backup);
}

void ModifyBackupDeviceTask(const Request& req) {
  const auto log = logFor("ModifyBackupDeviceTask");
  std::string login;
  TBackupDeviceTask t;
  FieldReader r(log, req.packet, req.length);
  // Stands for "no check" unless readChangeSeq puts the client's sequence number in its place.
  int seq = qarv::modules::kNoChangeCheck;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("taskid", t.ID) || !readTaskFields(r, t) ||
      !qarv::modules::readChangeSeq(r, seq))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  // Read before the change, because the old folder can't be compared with the new one afterwards.
  // An ID still 0 means no stored task was found, and the receiver is then left alone.
  TBackupDeviceTask stored;
  stored.queryBackupDeviceTaskForID(db.get(), t.ID);
  // Status, times and result stay as the module keeps them: the client's are a copy that may be stale.
  qarv::modules::ChangeMark mark;
  // Returns 1 on success, 0 on failure or kChangedMeanwhile; `mark` is what the reply to that last
  // case is built from.
  int retcode = t.changeBackupDeviceTask(db.get(), seq, req.actor.loginName, now(), mark);
  // A folder chosen anew is a folder on this operator's computer: the files go there from now on.
  if (retcode == 1 && stored.ID != 0 && stored.BACKUPDIR != t.BACKUPDIR)
    retcode = TBackupDevices::replaceBackupReceiver(db.get(), t.ID, req.actor.loginName);
  const bool changedMeanwhile = retcode == qarv::modules::kChangedMeanwhile;
  // Also covers a retcode of 0 from replaceBackupReceiver, which has taken the place of the
  // change's own 1 by then.
  if (retcode == 0 || changedMeanwhile) {
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescModifyFailed, {t.NAME}), false,
                                GOperLog::textId(changedMeanwhile ? kWhyChanged : kWhyUpdate), now());
  }
  db.release();
  if (!req.replyWanted()) return;
  // This case has a reply of its own, so the client can tell a conflicting edit from a failed
  // update.
  if (changedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", t.ID}});
}

void QueryBackupTaskDevices(const Request& req) {
  replyTaskDevices(req, "QueryBackupTaskDevices", kBackupDeviceRows, "TBackupDevices::queryBackupDevices empty.");
}

void DeleteBackupTaskDevices(const Request& req) {
  // Passes only the text id for a failed delete, with taskName to supply the name for it.
  deleteTaskDevices(req, "DeleteBackupTaskDevices", kBackupDeviceRows, taskName, kDescDevicesDeleteFailed);
}

// A failed look-up gets a failure reply, while an operator without folders gets a zero packet, so
// the client can tell the two apart.
void QueryBackupReceiverFolders(const Request& req) {
  const auto log = logFor("QueryBackupReceiverFolders");
  std::vector<std::string> folders;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    // The session's own operator: a client learns only where its own files go.
    if (TBackupDevices::queryReceiverFolders(db.get(), req.actor.loginName, folders) != 1)
      return qarv::modules::replyFailure(req);
  }
  ListReplyWriter writer(log, req.packet, kPerPacket);
  writer.send(
      req.conn, folders.size(), [&](PacketWriter& w, size_t i) { return w.addString("backupdir", folders[i]); },
      ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace provision
