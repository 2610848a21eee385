#include "server/modules/provision/template_messages.h"

#include <vector>

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_file.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/file_download.h"
#include "server/modules/provision/id_list_request.h"
#include "server/modules/provision/message_fields.h"
#include "server/modules/provision/template_store.h"
#include "server/modules/provision/upload.h"

namespace provision {
namespace {

using qarv::packet::FieldReader;
using qarv::packet::PacketWriter;

// Text buffers of the group's requests, terminating zero included.
constexpr int kNameSize = 31;
constexpr int kTemplatesPerPacket = 5;
constexpr int kUploadReplySize = 100;
// Room for the whole record: its texts may take up to 30 + 256 characters of UTF-8.
constexpr int kTaskTemplateReplySize = qarv::packet::kMaxPacket;

// Language texts of the operation log.
enum {
  kDescAdded = 60201,
  kDescAddFailed = 60202,
  kDescContentFailed = 60203,
  kDescDeleted = 60204,
  kDescModified = 60205,
  kDescChangedContentFailed = 62007,
  kWhyOpen = 65006,
  kWhyWrite = 65007,
};

std::string filePathText(const TProvisionTemplate& t) {
  std::string path;
  if (!t.filePath(path)) TProvisionTemplate::ParseDir(t.TEMPLATEDIR, path);
  return path;
}

}  // namespace

void AddConfigTemplate(const Request& req) {
  const auto log = logFor("AddConfigTemplate");
  std::string login;
  TProvisionTemplate t;
  FieldReader r(log, req.packet, req.length);
  if (!r.readString("Login operator", login, kLoginSize) || !r.readString("Name", t.NAME, kNameSize) ||
      !r.readInt("Type", t.TYPE) || !r.readString("Desc", t.DESCRIPTION, kDescSize))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  t.CREATETIME = static_cast<int>(now());
  const int retcode = t.addProvisionTemplate(db.get());
  if (retcode != 1) {
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescAddFailed, {t.NAME}), false,
                                GOperLog::textId(kWhyInsert), now());
  }
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, qarv::packet::kMaxPacket,
            {{"retcode", retcode}, {"id", retcode == 1 ? t.ID : 0}, {"CreateTime", t.CREATETIME}});
}

void ModifyConfigTemplate(const Request& req) {
  const auto log = logFor("ModifyConfigTemplate");
  std::string login;
  int id = 0, type = 0;
  std::string desc;
  FieldReader r(log, req.packet, req.length);
  int seq = qarv::modules::kNoChangeCheck;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("id", id) || !r.readInt("Type", type) ||
      !r.readString("Desc", desc, kDescSize) || !qarv::modules::readChangeSeq(r, seq))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  TProvisionTemplate t;
  t.ID = id;
  // For the template's own NAME, which names its file, and its CREATETIME: a change keeps the time
  // the template was made.
  t.queryProvisionTemplateForID(db.get());
  t.TYPE = type;
  t.DESCRIPTION = desc;
  qarv::modules::ChangeMark mark;
  const int retcode = t.updateProvisionTemplate(db.get(), seq, req.actor.loginName, now(), mark);
  t.queryProvisionTemplateForID(db.get());
  if (retcode != 1) {
    const int why = retcode == qarv::modules::kChangedMeanwhile ? kWhyChanged : kWhyUpdate;
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescModified, {t.NAME}), false,
                                GOperLog::textId(why), now());
  }
  db.release();
  if (!req.replyWanted()) return;
  if (retcode == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, log, qarv::packet::kMaxPacket,
            {{"retcode", retcode}, {"id", t.ID}, {"CreateTime", t.CREATETIME}, {"ModifySeq", t.MODIFYSEQ}});
}

void DeleteConfigTemplate(const Request& req) {
  const auto log = logFor("DeleteConfigTemplate");
  const IdListRequest request = readIdListRequest(req, log, "Parse ConfigTemplate", "SELECT COUNT(*) FROM t_device_tempalte");
  if (!request.complete) return;
  const std::vector<int>& ids = request.ids;

  PooledConnection db(req.pool, log);
  if (!db) return;
  // Every id must go for the request to succeed; an empty list deleted nothing.
  int retcode = ids.empty() ? 0 : 1;
  for (int id : ids) {
    TProvisionTemplate row;
    row.ID = id;
    row.queryProvisionTemplateForID(db.get());
    // A template that an unfinished task still sends stays: its devices would wait for it for ever.
    const int inUse = TDeployTask::isTemplateInUse(db.get(), id);
    if (inUse == 1) log.note("refuses to delete template %d: an unfinished task uses it.", id);
    const int deleted = inUse == 0 ? TProvisionTemplate::deleteForID(db.get(), id) : 0;
    if (deleted != 1) retcode = 0;
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescDeleted, {row.NAME}), deleted == 1,
                                GOperLog::textId(inUse == 1 ? kWhyInUse : kWhyDelete), now());
  }
  db.release();
  if (!request.replyWanted) return;
  replyInts(req, log, qarv::packet::kMaxPacket, {{"retcode", retcode}});
}

void ConfigTemplateList(const Request& req) {
  const auto log = logFor("ConfigTemplateList");
  std::vector<TProvisionTemplate> list;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    if (TProvisionTemplate::queryAllProvisionTemplate(db.get(), list) != 1) {
      log.info("TProvisionTemplate::queryAllProvisionTemplate empty.");
      return;
    }
  }
  // An empty library is a list of no records ("0 of 0"), which the client reads as complete.
  qarv::packet::ListReplyWriter writer(log, req.packet, kTemplatesPerPacket);
  writer.send(
      req.conn, list.size(),
      [&](PacketWriter& w, size_t i) {
        const TProvisionTemplate& t = list[i];
        return w.addInt("id", t.ID) && w.addString("Name", t.NAME) && w.addInt("Type", t.TYPE) &&
               w.addInt("CreateTime", t.CREATETIME) && w.addString("Description", t.DESCRIPTION) &&
               w.addInt("ModifySeq", t.MODIFYSEQ);
      },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

void ConfigTemplateContent(const Request& req) {
  const auto log = logFor("ConfigTemplateContent");
  TProvisionTemplate t;
  FieldReader r(log, req.packet, req.length);
  if (!r.readInt("id", t.ID)) return;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    // A missing template or file sends nothing: a download reply has no way to say "none".
    if (t.queryProvisionTemplateForID(db.get()) != 1) return;
  }
  if (!req.replyWanted()) return;
  std::string path;
  if (!t.filePath(path)) return;
  sendFile(req, log, path, -1,
           [](PacketWriter& w, long long size) { return w.addInt("ContentLen", static_cast<int>(size)); });
}

void AddTemplateContent(const Request& req) {
  const auto log = logFor("AddTemplateContent");
  int operCode = 0, id = 0, seq = qarv::modules::kNoChangeCheck;
  TProvisionTemplate row;
  std::string path;
  // OPERDESC of a failed upload: the content of a new template, or of a changed one.
  auto failedDesc = [&] {
    return GOperLog::textId(operCode == 0 ? kDescContentFailed : kDescChangedContentFailed, {row.NAME});
  };
  auto record = [&](DbConnection* conn, const std::string& desc, bool success, const std::string& why) {
    qarv::modules::writeOperLog(conn, req, desc, success, why, now());
  };

  UploadHooks hooks;
  hooks.readFields = [&](FieldReader& r, bool first) {
    std::string login;
    int code = 0, packetId = 0, packetSeq = 0;
    // The counter that the template's own save returned, or that its form read: the content of a
    // template another operator changed since is not stored over theirs.
    if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("nOperCode", code) ||
        !r.readInt("id", packetId) || !qarv::modules::readChangeSeqAhead(r, packetSeq))
      return false;
    operCode = code;
    if (first) id = packetId, seq = packetSeq;
    return true;
  };
  hooks.start = [&](StagedFile& file) {
    PooledConnection db(req.pool, log);
    if (!db) return UploadStart::Gone;
    row.ID = id;
    if (row.queryProvisionTemplateForID(db.get()) != 1) {
      row.NAME.clear();
      record(db.get(), failedDesc(), false, GOperLog::textId(kWhyNoRow));
      return UploadStart::Refused;
    }
    if (!row.filePath(path) || !file.open(path)) {
      record(db.get(), failedDesc(), false, GOperLog::textId(kWhyOpen, {filePathText(row)}));
      return UploadStart::Refused;
    }
    return UploadStart::Open;
  };
  hooks.writeFailed = [&] {
    PooledConnection db(req.pool, log);
    if (db) record(db.get(), failedDesc(), false, GOperLog::textId(kWhyWrite, {path}));
  };

  hooks.mostBytes = [] { return static_cast<long long>(TProvisionTemplate::kContentLimit); };

  StagedFile file;
  const UploadEnd end = receiveUpload(req, log, file, hooks);
  if (end == UploadEnd::Gone) return;
  int retcode = 0;
  qarv::modules::ChangeMark mark;
  if (end == UploadEnd::Complete) {
    PooledConnection db(req.pool, log);
    if (!db) return;
    std::lock_guard<std::mutex> guard(TProvisionTemplate::fileLock());
    TProvisionTemplate again;
    again.ID = id;
    // The row stays held from the comparison until the file is in place and the counter moved.
    const qarv::modules::RowChange change("t_device_tempalte", id, seq, req.actor.loginName, now());
    const int held = again.queryProvisionTemplateForID(db.get()) == 1
                         ? qarv::modules::holdUnchanged(db.get(), change, mark)
                         : 0;
    if (held == qarv::modules::kChangedMeanwhile) {
      retcode = held;
      record(db.get(), failedDesc(), false, GOperLog::textId(kWhyChanged));
    } else if (held != 1) {
      record(db.get(), failedDesc(), false, GOperLog::textId(kWhyNoRow));
    } else if (std::string target; !again.filePath(target) || !file.commit(target)) {
      db_rollback(db.get());
      record(db.get(), failedDesc(), false, GOperLog::textId(kWhyWrite, {filePathText(again)}));
    } else {
      // The content is in place: a failed move of the counter is no failure of the upload.
      qarv::modules::ChangeMark moved;
      if (qarv::modules::execChange(db.get(), change, "", moved) == 1) ++mark.seq;
      retcode = 1;
      record(db.get(), GOperLog::textId(operCode == 0 ? kDescAdded : kDescModified, {again.NAME}), true, {});
    }
  }
  // A refused upload leaves nothing behind by the time the operator reads the answer.
  file.discard();
  // Answered whatever byte 5 holds: the fragments carry no reply-wanted flag.
  qarv::modules::ModuleRequest answer = req;
  answer.changeRequest = false;
  if (retcode == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(answer, mark);
  replyInts(req, log, kUploadReplySize, {{"retcode", retcode}, {"id", id}, {"ModifySeq", mark.seq}});
}

void GetTaskConfigTemplate(const Request& req) {
  const auto log = logFor("GetTaskConfigTemplate");
  int taskId = 0;
  FieldReader r(log, req.packet, req.length);
  if (!r.readInt("taskId", taskId)) return;
  TProvisionTemplate t;
  int retCode = 0;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    retCode = t.queryDeviceConfigTemplateForTaskId(db.get(), taskId);
  }
  PacketWriter w(log, kTaskTemplateReplySize);
  w.setReplyHeaderFor(req.packet);
  if (!w.addInt("retCode", retCode)) return;
  if (retCode != 0 && !(w.addInt("id", t.ID) && w.addString("Name", t.NAME) && w.addInt("Type", t.TYPE) &&
                        w.addInt("CreateTime", t.CREATETIME) && w.addString("Description", t.DESCRIPTION) &&
                        w.addInt("ModifySeq", t.MODIFYSEQ)))
    return;
  w.sendTo(req.conn);
}

}  // namespace provision
