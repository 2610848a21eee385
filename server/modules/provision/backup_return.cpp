#include "server/modules/provision/backup_return.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include <unistd.h>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/process_identity.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/download_copy.h"
#include "server/modules/common/packet_file.h"
#include "server/modules/common/packet_push.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/transfer_wait.h"

namespace provision {
namespace {

namespace fs = std::filesystem;

// The receiver keeps at most 255 characters of the path.
constexpr size_t kMaxDestination = 255;
// How long a new upload waits for its CPE's report while a row of its task is pending.
constexpr auto kReportWait = std::chrono::minutes(10);

bool isPlainPiece(std::string_view piece) {
  if (piece.find("..") != std::string_view::npos) return false;
  for (unsigned char c : piece) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

constexpr const char* kClaimPrefix = ".push-";

// A claimed file goes back under its upload name, unless the device uploaded a newer one meanwhile,
// which then stands for it.
void giveBackClaim(const std::string& claimPath, const std::string& uploadPath) {
  if (::link(claimPath.c_str(), uploadPath.c_str()) != 0 && errno != EEXIST) {
    std::rename(claimPath.c_str(), uploadPath.c_str());  // a folder without hard links
  }
  std::remove(claimPath.c_str());
}


// An uploaded file taken for one push: renamed to a name of this process alone, so no other push
// (of this process or another) sends it too, and a newer upload to the same name is a file of its own.
// The name holds the process's identity (its id, start and boot), never only its id, which a later
// process may take.
class ClaimedUpload {
 public:
  explicit ClaimedUpload(const std::string& uploadPath) : uploadPath_(uploadPath) {
    static std::atomic<unsigned> counter{0};
    const fs::path path(uploadPath);
    const std::string claim = (path.parent_path() / (kClaimPrefix + pushClaimOwner() + "-" +
                                                     std::to_string(counter++) + "-" + path.filename().string()))
                                  .string();
    if (std::rename(uploadPath.c_str(), claim.c_str()) == 0) path_ = claim;
  }
  ~ClaimedUpload() { giveBack(); }
  ClaimedUpload(const ClaimedUpload&) = delete;
  ClaimedUpload& operator=(const ClaimedUpload&) = delete;

  // Empty when the file was not there (or another push holds it).
  const std::string& path() const { return path_; }
  // The file went out; it stays under its claimed name until the rows say so: its path.
  std::string keep() {
    std::string kept;
    kept.swap(path_);
    return kept;
  }
  // The file did not go out: it waits under its name for a later push.
  void giveBack() {
    if (path_.empty()) return;
    giveBackClaim(path_, uploadPath_);
    path_.clear();
  }

 private:
  std::string uploadPath_;
  std::string path_;
};

}  // namespace

std::string uploadFolder() { return installRoot() + "//httproot//upload//"; }

const std::string& pushClaimOwner() {
  static const std::string owner = [] {
    const std::string identity = toolbelt::processIdentity(getpid());
    // Without /proc the id alone: such claims go back at the next start, as those of a hub before it.
    return identity.empty() ? std::to_string(getpid()) : identity;
  }();
  return owner;
}

std::string backupDestinationPath(const std::string& backupDir, const std::string& fileName) {
  if (!isSafeFileName(fileName)) return "";
  size_t start = 0;
  for (;;) {
    const size_t bar = backupDir.find('|', start);
    if (!isPlainPiece(std::string_view(backupDir).substr(start, bar == std::string::npos ? bar : bar - start)))
      return "";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string path = backupDir + "|" + fileName;
  return path.size() <= kMaxDestination ? path : "";
}

namespace {

// Pushes the task's file to one client; the claimed file's path when the client took all of it. A
// push told to stop ends between two packets, or while it waits for the client, as one not delivered.
std::string pushFile(const BackupPush& upload, const BackupReceiver& to, const std::atomic<bool>* stop = nullptr) {
  const auto log = logFor("ExportConfigFile");
  // The client keeps the file under the device's name, in the folder of the task.
  const std::string fileName = backupFileName(upload.oui, upload.serialNumber, upload.type);
  const std::string destination = backupDestinationPath(to.backupDir, fileName);
  if (fileName.empty() || destination.empty() || !isSafeFileName(upload.fileName)) {
    log.note("refuses the path of a backup of task type %d.", upload.type);
    return {};
  }
  ClaimedUpload claim(uploadFolder() + upload.fileName);
  if (claim.path().empty()) return {};
  std::FILE* file = std::fopen(claim.path().c_str(), "rb");
  if (!file) return {};
  const long long size = qarv::packet::fileSize(file);
  if (size < 0 || size > INT32_MAX) {
    std::fclose(file);
    return {};
  }
  qarv::packet::PushConnection push;
  if (!push.open(to.address, to.port, 3, to.pushSecret)) {
    std::fclose(file);
    return {};
  }
  const bool sent = qarv::packet::forEachFileChunk(
      file, size, qarv::packet::kPushChunk, qarv::packet::EmptyRead::IsSent,
      [&](int total, int number, const unsigned char* data, int n) {
        qarv::packet::PacketWriter w(log);
        w.setHeader(qarv::packet::kFileFragment, 3, 4, 16, 0);
        if (!w.addInt("pkt_number", total) || !w.addInt("pkt_count", number) ||
            !w.addInt("file_size", static_cast<int>(size)) || !w.addString("szBackupPath", destination) ||
            !w.addBitString("data", data, n))
          return false;
        return !(stop && *stop) && push.send(w);
      });
  std::fclose(file);
  // Bytes written to the socket may still wait in buffers: the file is the client's only once it read
  // them all and ended the connection, which it does after storing the file.
  const bool delivered = sent && push.finishRead(10000, stop);
  push.close();
  return delivered ? claim.keep() : std::string();
}

}  // namespace

namespace {

// The upload name of a claimed file (".push-<owner>-<n>-<name>") and the claiming process's identity
// (pushClaimOwner; a bare process id in the claims of hubs before it); empty for any other name.
std::string claimedUpload(const std::string& entry, std::string& owner) {
  if (entry.rfind(kClaimPrefix, 0) != 0) return {};
  const std::size_t from = std::strlen(kClaimPrefix);
  const std::size_t ownerEnd = entry.find('-', from);
  if (ownerEnd == std::string::npos || ownerEnd == from) return {};
  const std::size_t counterEnd = entry.find('-', ownerEnd + 1);
  if (counterEnd == std::string::npos || counterEnd == ownerEnd + 1 ||
      entry.find_first_not_of("0123456789", ownerEnd + 1) != counterEnd)
    return {};
  const std::string name = entry.substr(counterEnd + 1);
  if (!isSafeFileName(name)) return {};
  owner = entry.substr(from, ownerEnd - from);
  return name;
}

// Whether the process that claimed a file runs still. A bare id is of a hub before this one (its
// claims outlive it): given back.
bool ownerRuns(const std::string& owner) {
  const std::size_t dot = owner.find('.');
  if (dot == std::string::npos) return false;
  return toolbelt::processIdentity(std::strtol(owner.c_str(), nullptr, 10)) == owner;
}

// The rows of the device in `tasks` that still wait for an operator's client become `finish` with
// `text`, in one commit.
bool setUploadedRows(DbConnection* conn, int deviceId, const std::vector<int>& tasks, int finish,
                     const std::string& text) {
  for (int task : tasks) {
    if (db_exec_bind(conn,
                     "UPDATE t_backup_devices SET FINISH_STATUS = ?, FAULTCODE = 0, FAULTSTRING = ? WHERE "
                     "BACKUP_TASK_ID = ? AND DEVICE_ID = ? AND FINISH_STATUS = ?",
                     finish, fitFaultString(text), task, deviceId, static_cast<int>(kDeviceUploaded)) != 0) {
      db_rollback(conn);
      return false;
    }
  }
  if (!tasks.empty() && db_commit(conn) != 0) {
    db_rollback(conn);
    return false;
  }
  return true;
}

}  // namespace

// Files claimed by a process that ended during its push go back under their names, so they are
// pushed at the next chance instead of being lost.
void giveBackAbandonedClaims() {
  std::error_code ec;
  for (fs::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    std::string owner;
    const std::string name = claimedUpload(it->path().filename().string(), owner);
    if (name.empty() || owner == pushClaimOwner() || ownerRuns(owner)) continue;
    giveBackClaim(it->path().string(), uploadFolder() + name);
  }
}

namespace {

// Whether a name in the upload folder is a task's place ("task<digits>-..."), not a device's file alone.
bool isTaskPlace(const std::string& name) {
  if (name.rfind("task", 0) != 0) return false;
  const std::size_t dash = name.find_first_not_of("0123456789", 4);
  return dash != std::string::npos && dash > 4 && name[dash] == '-';
}

}  // namespace

bool adoptDeviceNamedUploads(DbConnection* conn) {
  if (!conn) return false;
  std::set<std::string> unplaced;
  std::error_code ec;
  for (fs::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (!name.empty() && name[0] != '.' && !isTaskPlace(name) && it->is_regular_file(typeError)) unplaced.insert(name);
  }
  if (unplaced.empty()) return true;
  if (db_query_bind(conn,
                    "SELECT b.BACKUP_TASK_ID, COALESCE(d.OUI, ''), COALESCE(d.SERIALNUMBER, ''), t.TYPE, "
                    "b.FINISH_STATUS FROM t_backup_devices b JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID "
                    "JOIN t_device d ON d.ID = b.DEVICE_ID WHERE b.FINISH_STATUS IN (?, ?) "
                    "OR (b.FINISH_STATUS = ? AND b.WAKE_FAILED = 1) ORDER BY b.BACKUP_TASK_ID",
                    static_cast<int>(kDeviceUploaded), static_cast<int>(kDevicePending),
                    static_cast<int>(kDeviceFailed)) != 0)
    return false;
  struct Places {
    std::vector<std::string> waiting, pending;
  };
  std::map<std::string, Places> places;
  while (db_move_next_row(conn) == 0) {
    const std::string oui = db_field_text(conn, 2), serial = db_field_text(conn, 3);
    const int task = db_field_int(conn, 1), type = db_field_int(conn, 4);
    const std::string name = backupFileName(oui, serial, type);
    if (name.empty() || !unplaced.count(name)) continue;
    Places& p = places[name];
    (db_field_int(conn, 5) == kDeviceUploaded ? p.waiting : p.pending)
        .push_back(backupUploadName(task, oui, serial, type));
  }
  db_release_result(conn);
  for (const auto& [name, p] : places) {
    // The rows that wait for a file take it; without one, those whose CPE may still report it.
    const std::vector<std::string>& targets = p.waiting.empty() ? p.pending : p.waiting;
    const std::string from = uploadFolder() + name;
    bool placed = true;
    for (const std::string& target : targets) {
      const std::string to = uploadFolder() + target;
      // A task's own upload that came meanwhile stands.
      if (::link(from.c_str(), to.c_str()) != 0 && errno != EEXIST && !copyFileReplacing(from, to)) placed = false;
    }
    if (placed) std::remove(from.c_str());
  }
  return true;
}

void removeBackupUploads(int taskId) {
  const std::string prefix = "task" + std::to_string(taskId) + "-";
  std::error_code ec;
  for (fs::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code gone;
    if (name.rfind(prefix, 0) == 0) fs::remove(it->path(), gone);
  }
}

bool failRowsWithoutFile(DbConnection* conn, const std::function<bool(const std::string&)>& inPush) {
  if (!conn) return false;
  if (db_query_bind(conn,
                    "SELECT b.BACKUP_TASK_ID, b.DEVICE_ID, COALESCE(d.OUI, ''), COALESCE(d.SERIALNUMBER, ''), t.TYPE "
                    "FROM t_backup_devices b JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID "
                    "LEFT JOIN t_device d ON d.ID = b.DEVICE_ID WHERE b.FINISH_STATUS = ?",
                    static_cast<int>(kDeviceUploaded)) != 0)
    return false;
  struct Row {
    int task, device;
    std::string name;
    std::string deviceName;  // of an upload stored before tasks had places of their own
  };
  std::vector<Row> rows;
  while (db_move_next_row(conn) == 0) {
    const int task = db_field_int(conn, 1);
    rows.push_back({task, db_field_int(conn, 2),
                    backupUploadName(task, db_field_text(conn, 3), db_field_text(conn, 4), db_field_int(conn, 5)),
                    backupFileName(db_field_text(conn, 3), db_field_text(conn, 4), db_field_int(conn, 5))});
  }
  db_release_result(conn);
  if (rows.empty()) return true;
  // Looked at after the rows were read: a row that waits had its file when its CPE reported it.
  std::set<std::string> held;
  std::error_code ec;
  for (fs::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    std::string owner;
    const std::string claimed = claimedUpload(it->path().filename().string(), owner);
    if (!claimed.empty()) held.insert(claimed);
  }
  bool written = true;
  for (const Row& r : rows) {
    if (!r.name.empty() && (held.count(r.name) || inPush(r.name))) continue;
    std::error_code typeError;
    if (!r.name.empty() && fs::is_regular_file(uploadFolder() + r.name, typeError)) continue;
    if (!r.deviceName.empty() && fs::is_regular_file(uploadFolder() + r.deviceName, typeError)) continue;
    written = setUploadedRows(conn, r.device, {r.task}, kDeviceFailed, kUploadGone) && written;
  }
  return written;
}

bool backupPushesOf(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int deviceId,
                    std::vector<BackupPush>& pushes) {
  if (!conn) return false;
  if (db_query_bind(conn,
                    "SELECT b.BACKUP_TASK_ID, t.TYPE, t.BACKUPDIR, o.LOGINIP, o.LISTENPORT, o.PUSHSECRET "
                    "FROM t_backup_devices b JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID "
                    "JOIN t_backup_operator p ON p.BACKUP_TASK_ID = b.BACKUP_TASK_ID "
                    "JOIN t_onlineoperator o ON o.LOGINNAME = p.OPERATOR COLLATE utf8mb4_bin "
                    "WHERE b.DEVICE_ID = ? AND o.ENDED = 0 ORDER BY b.BACKUP_TASK_ID, p.OPERATOR",
                    deviceId) != 0)
    return false;
  std::vector<std::pair<int, BackupReceiver>> receivers;  // with the task whose operator's client it is
  while (db_move_next_row(conn) == 0) {
    receivers.push_back({db_field_int(conn, 1), {db_field_int(conn, 2), db_field_text(conn, 3), db_field_text(conn, 4),
                                                 db_field_int(conn, 5), db_field_text(conn, 6)}});
  }
  db_release_result(conn);
  if (receivers.empty()) return true;
  if (db_query_bind(conn,
                    "SELECT b.BACKUP_TASK_ID, t.TYPE, b.FINISH_STATUS, b.WAKE_FAILED, "
                    "EXISTS (SELECT 1 FROM t_transfer_wait w WHERE w.DEVICE_ID = b.DEVICE_ID AND w.TASK_KIND = ? "
                    "AND w.TASK_ID = b.BACKUP_TASK_ID) FROM t_backup_devices b "
                    "JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID WHERE b.DEVICE_ID = ?",
                    static_cast<int>(kTransferBackupTask), deviceId) != 0)
    return false;
  struct Row {
    int task, type, finish;
    bool wakeFailed, transferAccepted;
  };
  std::vector<Row> rows;
  while (db_move_next_row(conn) == 0)
    rows.push_back({db_field_int(conn, 1), db_field_int(conn, 2), db_field_int(conn, 3), db_field_int(conn, 4) != 0,
                    db_field_int(conn, 5) != 0});
  db_release_result(conn);
  // A file may be there before its CPE reports the upload: it waits for the report, so that the row it
  // makes done is the one that waits for it (and the report finds the file). That is while the CPE
  // owes the report of an Upload it accepted for later, or, for a fresh file, while its row is pending
  // at all (an Upload answered done at once is written when its session ends); an older file beside a
  // task that has not reached its device yet goes.
  auto awaited = [&](const Row& r, const std::string& name) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(uploadFolder() + name, ec);
    const bool fresh = !ec && std::filesystem::file_time_type::clock::now() - written < kReportWait;
    const bool pending = r.finish == kDevicePending || (r.finish == kDeviceFailed && r.wakeFailed);
    return pending && (r.transferAccepted || fresh);
  };

  // Each task's file goes to one client of that task's operators: the last receiver found first, then
  // the others in turn while the push fails. A task whose file is not there is skipped.
  for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
    const int task = it->first;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.task == task; });
    const std::string name = backupUploadName(task, oui, serialNumber, it->second.type);
    std::error_code ec;
    if (row == rows.end() || name.empty() || !std::filesystem::is_regular_file(uploadFolder() + name, ec) ||
        awaited(*row, name))
      continue;
    auto same = std::find_if(pushes.begin(), pushes.end(), [&](const BackupPush& p) { return p.fileName == name; });
    if (same == pushes.end()) {
      BackupPush push;
      push.deviceId = deviceId;
      push.taskId = task;
      push.oui = oui;
      push.serialNumber = serialNumber;
      push.type = it->second.type;
      push.fileName = name;
      if (row->finish == kDeviceUploaded) push.waitingTasks.push_back(task);
      pushes.push_back(std::move(push));
      same = pushes.end() - 1;
    }
    same->receivers.push_back(it->second);
  }
  return true;
}

std::string sendBackupPush(const BackupPush& push, const std::atomic<bool>* stop) {
  for (const BackupReceiver& r : push.receivers) {
    if (stop && *stop) break;
    std::string claim = pushFile(push, r, stop);
    if (!claim.empty()) return claim;
  }
  return {};
}

bool settleBackupPush(DbConnection* conn, const BackupPush& push, const std::string& claimPath) {
  if (!conn || !setUploadedRows(conn, push.deviceId, push.waitingTasks, kDeviceDone, {})) return false;
  std::remove(claimPath.c_str());
  return true;
}

bool noteBackupPushNotTaken(DbConnection* conn, const BackupPush& push) {
  return conn && setUploadedRows(conn, push.deviceId, push.waitingTasks, kDeviceUploaded, kNotTakenYet);
}

BackupRowOutcome backupRowOutcome(DbConnection* conn, int taskId, int deviceId, BackupRowOutcome reported) {
  if (reported.finish != kDeviceDone) return reported;
  std::string name, deviceName;
  if (conn && db_query_bind(conn, "SELECT d.OUI, d.SERIALNUMBER, t.TYPE FROM t_device d, t_backup_task t "
                                  "WHERE d.ID = ? AND t.ID = ?",
                            deviceId, taskId) == 0) {
    if (db_move_next_row(conn) == 0) {
      name = backupUploadName(taskId, db_field_text(conn, 1), db_field_text(conn, 2), db_field_int(conn, 3));
      deviceName = backupFileName(db_field_text(conn, 1), db_field_text(conn, 2), db_field_int(conn, 3));
    }
    db_release_result(conn);
  }
  // An Upload sent before tasks had places of their own named the device's file alone.
  std::error_code ec;
  if ((!name.empty() && std::filesystem::is_regular_file(uploadFolder() + name, ec)) ||
      (!deviceName.empty() && std::filesystem::is_regular_file(uploadFolder() + deviceName, ec)))
    return {kDeviceUploaded, 0, {}};
  return {kDeviceFailed, 0, kNoFileReceived};
}

}  // namespace provision
