#include "server/modules/provision/deploy_creation_messages.h"

#include <vector>

#include "server/modules/common/oplog/oplog.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/id_list_request.h"
#include "server/modules/provision/message_fields.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/provision/task_device_messages.h"

namespace provision {
namespace {

using qarv::packet::FieldReader;

constexpr int kConfigNameSize = 31;   // template and task names of a configuration task
constexpr int kCreatorSize = 101;     // as long as the login names the module accepts
constexpr int kSoftNameSize = 65;
constexpr int kSoftTaskTextSize = 100;

enum {
  kDescConfigAdded = 60208,
  kDescConfigTaskFailed = 60209,
  kDescConfigLinkFailed = 60210,
  kDescConfigDevicesFailed = 60211,
  kDescSoftDevicesAdded = 60226,
  kDescSoftTaskFailed = 60227,
  kDescSoftLinkFailed = 60228,
  kDescSoftDevicesFailed = 60229,
  kDescDevicesAdded = 60241,
  kDescDevicesFailed = 60244,
  kDescSoftChangeFailed = 60245,
};

std::string softwareNameOf(DbConnection* conn, int softwareId) {
  TSoftwareLibrary s;
  s.id = softwareId;
  return s.querySoftwareForID(conn) == 1 ? s.name : "";
}

// The software steps of a software task: link (6/2) or change (6/3) the task's image.
void softwareLink(const Request& req, const char* command, bool change) {
  const auto log = logFor(command);
  std::string login;
  int taskId = 0, softwareId = 0;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("deploy_task_id", taskId) ||
      !r.readInt("device_software_id", softwareId))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  TDeployTask any;
  const int retcode = change ? any.updateTaskSoftware(db.get(), taskId, softwareId)
                             : TDeployTask::addTaskSoftware(db.get(), taskId, softwareId);
  TDeployTask task;
  task.queryTaskForID(db.get(), taskId);
  const std::string softName = softwareNameOf(db.get(), softwareId);
  if (retcode != 1) {
    const std::string desc = change ? GOperLog::textId(kDescSoftChangeFailed, {task.NAME, softName})
                                    : GOperLog::textId(kDescSoftLinkFailed, {softName, task.NAME});
    qarv::modules::writeOperLog(db.get(), req, desc, false, GOperLog::textId(change ? kWhyUpdate : kWhyInsert), now());
  }
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
}

}  // namespace

void AddConfigTask(const Request& req) {
  const auto log = logFor("AddConfigTask");
  std::string login;
  std::string templateName;
  TDeployTask task;
  int templateId = 0, count = 0;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) ||
      !r.readString("template name", templateName, kConfigNameSize) ||
      !r.readString("Name", task.NAME, kConfigNameSize) || !r.readInt("Type", task.TYPE) ||
      !r.readInt("DISPATCHWAY", task.DISPATCHWAY) || !r.readInt("DISPATCHTIME", task.DISPATCHTIME) ||
      !r.readString("CREATOR", task.CREATOR, kCreatorSize) ||
      !r.readString("DESCRIPTION", task.DESCRIPTION, kDescSize) || !r.readInt("DEVICE_TEMPALTE_ID", templateId) ||
      !r.readInt("DEVICE_TEMPALTE_ID", count))
    return;
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) {
    int id = 0;
    if (!r.readInt("id", id)) return;
    ids.push_back(id);
  }
  PooledConnection db(req.pool, log);
  if (!db) return;
  const int64_t created = now();
  task.CREATETIME = static_cast<int>(created);
  task.STARTTIME = static_cast<int>(created);
  // Its devices are woken now, which starts it; a delayed one waits for its time (started, it would
  // show running until then).
  task.STATUS = isTaskServable(kTaskWaiting, task.DISPATCHWAY, task.DISPATCHTIME, task.CREATETIME, created)
                    ? kTaskRunning
                    : kTaskWaiting;
  task.ENDTIME = 0;
  task.RESULT = 0;
  TDeployTask any;
  int desc = kDescConfigAdded, why = 0;
  // The template is checked by id and name with the task's own row: one deleted since the operator
  // chose it is refused (-2), never linked to a task that would wait for it for ever.
  int retcode = TDeployTask::addConfigTaskWithTemplate(db.get(), task, templateId, templateName);
  const bool inserted = retcode == 1;
  if (retcode == -3) {
    retcode = 0;
    desc = kDescConfigLinkFailed;
    why = kWhyInsert;
  } else if (retcode != 1) {
    desc = kDescConfigTaskFailed;
    why = retcode == -1 ? kWhyExists : retcode == -2 ? kWhyNoRow : kWhyInsert;
  } else if ((retcode = any.addDeployDevices(db.get(), task.ID, ids)) != 1 ||
             (retcode = TDeployTask::finishCreation(db.get(), task.ID)) != 1) {
    desc = kDescConfigDevicesFailed;
    why = kWhyInsert;
  }
  // A task not made whole is not left as if made (should this fail too, it goes once its time is up).
  if (inserted && retcode != 1) TDeployTask::deleteForID(db.get(), task.ID);
  qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(desc, {templateName, task.NAME}), retcode == 1,
                              why ? GOperLog::textId(why) : "", now());
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
  if (retcode == 1) wakeIfServable(db.get(), task, ids, WakeKind::Deploy);
}

void AddTaskDevices(const Request& req) {
  const auto log = logFor("AddTaskDevices");
  TaskDevicesRequest request = readTaskDevicesRequest(req, log, "opercode");
  if (!request.complete) return;
  const int opercode = request.operCode;
  int taskId = request.taskId;
  std::vector<int>& ids = request.ids;

  PooledConnection db(req.pool, log);
  if (!db) return;
  TDeployTask any;
  qarv::modules::ChangeMark mark;
  // Its devices are the last step of a task's creation: the task is made once they are stored. From
  // the modify form they are the rest of the task's change, with the counter that change returned.
  int retcode = changeTaskDevices(db.get(), req, kDeployDeviceRows, taskId, request.seq, mark, [&] {
    return addPendingDeviceRows(db.get(), kDeployDeviceRows, taskId, ids, Commit::WithCaller) == 1;
  });
  if (retcode == 1) retcode = TDeployTask::finishCreation(db.get(), taskId);
  TDeployTask task;
  task.queryTaskForID(db.get(), taskId);
  std::string desc;
  if (opercode == 0) {
    desc = GOperLog::textId(retcode == 1 ? kDescDevicesAdded : kDescDevicesFailed, {task.NAME, ""});
  } else if (opercode == 1) {
    int softwareId = 0;
    any.querySoftIdForTaskID(db.get(), taskId, softwareId);
    desc = GOperLog::textId(retcode == 1 ? kDescSoftDevicesAdded : kDescSoftDevicesFailed,
                            {softwareNameOf(db.get(), softwareId), task.NAME});
  }
  qarv::modules::writeOperLog(db.get(), req, desc, retcode == 1,
                              GOperLog::textId(retcode == qarv::modules::kChangedMeanwhile ? kWhyChanged : kWhyInsert),
                              now());
  if (!request.replyWanted) return;
  qarv::modules::ModuleRequest answer = req;
  answer.changeRequest = false;
  if (retcode == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(answer, mark);
  if (request.seq == qarv::modules::kNoChangeCheck)
    replyInts(req, log, kSmallReply, {{"retcode", retcode}});
  else
    replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"ModifySeq", mark.seq}});
  if (retcode == 1) wakeIfServable(db.get(), task, ids, WakeKind::Deploy);
}

void AddDeploySoftTask(const Request& req) {
  const auto log = logFor("AddDeploySoftTask");
  std::string login;
  std::string softName;
  TDeployTask task;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !r.readString("SoftName", softName, kSoftNameSize) ||
      !r.readInt("id", task.ID) || !r.readString("name", task.NAME, kSoftTaskTextSize) ||
      !r.readInt("type", task.TYPE) || !r.readInt("createTime", task.CREATETIME) ||
      !r.readInt("dispatchType", task.DISPATCHWAY) || !r.readInt("dispatchTime", task.DISPATCHTIME) ||
      !r.readString("creator", task.CREATOR, kSoftTaskTextSize) || !r.readInt("status", task.STATUS) ||
      !r.readInt("startTime", task.STARTTIME) || !r.readInt("endTime", task.ENDTIME) ||
      !r.readString("description", task.DESCRIPTION, kDescSize))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  task.RESULT = 0;
  // The first of the requests that make a software deploy task: made once its devices are stored.
  const int retcode = task.addTask(db.get(), true);
  if (retcode != 1) {
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescSoftTaskFailed, {softName, task.NAME}), false,
                                GOperLog::textId(retcode == -1 ? kWhyExists : kWhyInsert), now());
  }
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", task.ID}});
}

void AddDeployTaskSoftware(const Request& req) { softwareLink(req, "AddDeployTaskSoftware", false); }

void ModifyDeployTaskSoftware(const Request& req) { softwareLink(req, "ModifyDeployTaskSoftware", true); }

}  // namespace provision
