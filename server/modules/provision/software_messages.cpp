/*
 * Answers the client's requests on the software image library and on the image of a task. A new
 * image takes two requests: AddSoftware inserts the row and returns its id, then
 * AddSoftwareContent receives the bytes for that id into a staged file. The file gets its library
 * path only when its size equals the one in the row, and until a file exists SoftwareList leaves
 * the row out. Commits of uploaded files run under the library's file lock.
 */
#include "server/modules/provision/software_messages.h"

#include <vector>

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/file_download.h"
#include "server/modules/provision/id_list_request.h"
#include "server/modules/provision/message_fields.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/provision/upload.h"

namespace provision {
namespace {

using qarv::packet::FieldReader;
using qarv::packet::PacketWriter;

// Text buffers of the group's requests, terminating zero included.
constexpr int kNameSize = 65;
// With the zero counted in, 65 leaves 64 bytes of text and 257 leaves 256.
constexpr int kVersionSize = 65;
constexpr int kSuitableSize = 257;
constexpr int kDescriptionSize = 257;
constexpr int kImagesPerPacket = 10;

// Language texts of the operation log.
enum {
  kDescUploaded = 60221,
  kDescAddFailed = 60222,
  kDescUploadFailed = 60223,
  kDescModified = 60224,
  kDescDeleted = 60225,
  kWhyFile = 65006,
};

// For log texts only: when filePath refuses the row, the entry shows what ParseDir makes of the
// stored path instead.
std::string filePathText(const TSoftwareLibrary& s) {
  std::string path;
  if (!s.filePath(path)) TSoftwareLibrary::ParseDir(s.softwareDir, path);
  return path;
}

// The fields of AddSoftware (with size, without id) and ModifySoftware (with id, without size).
bool readImage(FieldReader& r, std::string& login, TSoftwareLibrary& s, bool modify) {
  // The order of the calls is the order of the fields in the packet, so moving one changes the
  // format. "!modify ||" and "modify ||" pass over a field without reading it. After false, s may
  // be partly filled.
  return r.readString("Login operator", login, kLoginSize) && (!modify || r.readInt("ID", s.id)) &&
         r.readString("SoftwareName", s.name, kNameSize) && r.readInt("SoftwareType", s.type) &&
         r.readString("Version", s.version, kVersionSize) && (modify || r.readInt("SoftwareSize", s.size)) &&
         r.readString("Suitable", s.suitableDeviceType, kSuitableSize) && r.readInt("StorageTime", s.storageTime) &&
         r.readInt("ModifyTime", s.modifyTime) && r.readNullOrString("Description", s.description, kDescriptionSize);
}

// The image record of the list and of GetTaskSoftware.
bool writeImage(PacketWriter& w, const TSoftwareLibrary& s) {
  return w.addInt("id", s.id) && w.addString("name", s.name) && w.addInt("type", s.type) &&
         w.addString("version", s.version) && w.addString("suitableDeviceType", s.suitableDeviceType) &&
         w.addInt("storageTime", s.storageTime) && w.addInt("modifyTime", s.modifyTime) &&
         w.addString("description", s.description);
}

}  // namespace

void AddSoftware(const Request& req) {
  const auto log = logFor("AddSoftware");
  std::string login;
  TSoftwareLibrary s;
  FieldReader r(log, req.packet, req.length);
  if (!readImage(r, login, s, false)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  const int retcode = s.addSoftware(db.get());
  if (retcode != 1) {
    // Only the failure is logged here; success is logged by AddSoftwareContent once the file has
    // arrived.
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescAddFailed, {s.name}, false), false,
                                GOperLog::textId(kWhyInsert), now());
  }
  db.release();
  // The client needs this id for the upload that follows; 0 goes with a failed insert.
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", retcode == 1 ? s.id : 0}});
}

// The hooks share id, row and path by reference. readFields has to set id before start looks up
// the row, and mostBytes and writeFailed then use the row and path that start left behind.
void AddSoftwareContent(const Request& req) {
  const auto log = logFor("AddSoftwareContent");
  // Taken before the first byte is received, so the log entries of this upload carry the time it
  // began.
  const int64_t started = now();
  int id = 0;
  TSoftwareLibrary row;
  std::string path;
  // Names the image as start found it, even if the row has been renamed since.
  auto recordFailure = [&](DbConnection* conn, const std::string& why) {
    qarv::modules::writeOperLog(conn, req, GOperLog::textId(kDescUploadFailed, {row.name}), false, why, started);
  };

  UploadHooks hooks;
  hooks.readFields = [&](FieldReader& r, bool first) {
    std::string login;
    int packetId = 0;
    if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("id", packetId)) return false;
    // Later packets carry an id too, but the first one decides, so an upload cannot switch to
    // another image halfway.
    if (first) id = packetId;
    return true;
  };
  hooks.start = [&](StagedFile& file) {
    // The connection lives only as long as this hook, so none is held from the pool while the
    // bytes of a large image come in.
    PooledConnection db(req.pool, log);
    if (!db) return UploadStart::Gone;
    row.id = id;
    if (row.querySoftwareForID(db.get()) != 1) return UploadStart::Refused;
    if (!row.filePath(path) || !file.open(path)) {
      recordFailure(db.get(), GOperLog::textId(kWhyFile, {filePathText(row)}));
      return UploadStart::Refused;
    }
    return UploadStart::Open;
  };
  hooks.writeFailed = [&] {
    PooledConnection db(req.pool, log);
    if (db) recordFailure(db.get(), GOperLog::textId(kWhyFile, {path}));
  };

  // The image's size as its row announces it.
  hooks.mostBytes = [&] { return static_cast<long long>(row.size); };

  StagedFile file;
  const UploadEnd end = receiveUpload(req, log, file, hooks);
  // Gone ends here without a reply; an end other than Complete skips the commit and is answered
  // with retcode 0.
  if (end == UploadEnd::Gone) return;
  int retcode = 0;
  if (end == UploadEnd::Complete) {
    PooledConnection db(req.pool, log);
    if (!db) return;
    // The row may have been renamed or deleted meanwhile: the file goes where the row is now.
    std::lock_guard<std::mutex> guard(TSoftwareLibrary::fileLock());
    // Read under the lock, which is held through the commit, so name and size still hold then
    // against other code that takes the same lock.
    TSoftwareLibrary again;
    again.id = id;
    std::string target;
    if (again.querySoftwareForID(db.get()) != 1) {
      recordFailure(db.get(), GOperLog::textId(kWhyNoRow));
    } else if (file.size() != static_cast<uint64_t>(again.size)) {
      // The size compared is the one the row has now, not the one start read. With 1000 bytes
      // announced and 990 received nothing is committed and retcode stays 0. A negative size turns
      // into a huge unsigned number that no upload reaches.
      log.note("image %d: %llu bytes came, %d announced.", id, static_cast<unsigned long long>(file.size()),
               again.size);
      recordFailure(db.get(), GOperLog::textId(kWhyFile, {filePathText(again)}));
    } else if (!again.filePath(target) || !file.commit(target)) {
      recordFailure(db.get(), GOperLog::textId(kWhyFile, {filePathText(again)}));
    } else {
      // Set only after the commit succeeded, so retcode 1 means that the file is in place.
      retcode = 1;
      qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescUploaded, {again.name}), true, {}, started);
    }
  }
  // A refused upload leaves nothing behind by the time the operator reads the answer.
  file.discard();
  // The connection and the file lock went out of scope above, so sending the answer holds up
  // neither.
  replyInts(req, log, kSmallReply, {{"retcode", retcode}, {"id", id}});
}

void ModifySoftware(const Request& req) {
  const auto log = logFor("ModifySoftware");
  std::string login;
  TSoftwareLibrary s;
  FieldReader r(log, req.packet, req.length);
  if (!readImage(r, login, s, true)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  const int retcode = s.updateSoftware(db.get());
  qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescModified, {s.name}), retcode == 1,
                              GOperLog::textId(kWhyUpdate), now());
  db.release();
  // The change and its log entry are made either way; only the answer depends on this.
  if (!req.replyWanted()) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
}

void DeleteSoftware(const Request& req) {
  const auto log = logFor("DeleteSoftware");
  const IdListRequest request = readIdListRequest(req, log, "DeleteSoftware", "SELECT COUNT(*) FROM t_device_software");
  if (!request.complete) return;
  const std::vector<int>& ids = request.ids;

  PooledConnection db(req.pool, log);
  if (!db) return;
  const int64_t time = now();
  // Every id must go for the request to succeed; an empty list deleted nothing.
  int retcode = ids.empty() ? 0 : 1;
  for (int id : ids) {
    TSoftwareLibrary row;
    row.id = id;
    // Read before the delete because the log entry needs the name; the result is not checked, as
    // nothing else depends on it.
    row.querySoftwareForID(db.get());
    // An image that an unfinished task still sends stays: its devices would wait for it for ever.
    const int inUse = TDeployTask::isSoftwareInUse(db.get(), id);
    if (inUse == 1) log.note("refuses to delete software %d: an unfinished task uses it.", id);
    // Only a clear 0 from isSoftwareInUse permits the delete; any other value, not just 1, keeps
    // the image.
    const int deleted = inUse == 0 ? TSoftwareLibrary::deleteSoftwareForID(db.get(), id) : 0;
    // A failure does not stop the loop. For ids 3, 4 and 5 with 4 in use, 3 and 5 can still be
    // deleted while the reply is 0, so 0 does not mean that nothing changed.
    if (deleted != 1) retcode = 0;
    qarv::modules::writeOperLog(db.get(), req, GOperLog::textId(kDescDeleted, {row.name}), deleted == 1,
                                GOperLog::textId(inUse == 1 ? kWhyInUse : kWhyUpdate), time);
  }
  db.release();
  if (!request.replyWanted) return;
  replyInts(req, log, kSmallReply, {{"retcode", retcode}});
}

void SoftwareList(const Request& req) {
  const auto log = logFor("SoftwareList");
  std::vector<TSoftwareLibrary> list;
  {
    // The inner block returns the connection before the file checks and the sending, which need no
    // database.
    PooledConnection db(req.pool, log);
    if (!db) return;
    if (TSoftwareLibrary::queryAllSoftware(db.get(), list) != 1) {
      log.info("queryAllSoftware empty.");
      return;
    }
  }
  // An image whose upload never finished has a row but no file: it could not be sent to any device.
  std::erase_if(list, [](const TSoftwareLibrary& s) { return !libraryFileExists(s.softwareDir, kSoftwareFolder); });
  // An empty library is a list of no records ("0 of 0"), which the client reads as complete.
  qarv::packet::ListReplyWriter writer(log, req.packet, kImagesPerPacket);
  // The count is taken after the rows without a file are gone: 23 rows, 2 of them without one,
  // make 21 records in packets of 10, 10 and 1. The callback reads list by index, so list must
  // stay unchanged until send returns.
  writer.send(
      req.conn, list.size(), [&](PacketWriter& w, size_t i) { return writeImage(w, list[i]); },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

void SoftwareExport(const Request& req) {
  const auto log = logFor("SoftwareExport");
  TSoftwareLibrary s;
  FieldReader r(log, req.packet, req.length);
  if (!r.readInt("ID", s.id)) return;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    // A missing image sends nothing: a download reply has no way to say "none".
    if (s.exportSoftwareContent(db.get()) != 1) return;
  }
  std::string path;
  if (!s.filePath(path)) return;
  // The connection is already back in the pool, so a slow client does not keep it. The callback
  // writes the id and the length that sendFile passes in.
  sendFile(req, log, path, s.size, [&](PacketWriter& w, long long size) {
    return w.addInt("id", s.id) && w.addInt("ContentLen", static_cast<int>(size));
  });
}

void GetTaskSoftware(const Request& req) {
  const auto log = logFor("GetTaskSoftware");
  int taskId = 0;
  FieldReader r(log, req.packet, req.length);
  if (!r.readInt("TaskId", taskId)) return;
  TSoftwareLibrary s;
  int retCode = 0;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    retCode = s.querySoftwareForTaskId(db.get(), taskId);
  }
  PacketWriter w(log);
  w.setReplyHeaderFor(req.packet);
  // retCode goes first so that the client knows whether an image record follows; for any value but
  // 1 the reply ends after it.
  if (!w.addInt("retCode", retCode)) return;
  if (retCode == 1 && !writeImage(w, s)) return;
  w.sendTo(req.conn);
}

}  // namespace provision
