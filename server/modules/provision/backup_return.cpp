#include "server/modules/provision/backup_return.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include <unistd.h>

#include "platform/datavault/bind.h"
#include "server/modules/common/packet_file.h"
#include "server/modules/common/packet_push.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/request.h"

namespace provision {
namespace {

namespace fs = std::filesystem;

// The receiver keeps at most 255 characters of the path.
constexpr size_t kMaxDestination = 255;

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

// Files claimed by a process that ended during its push (".push-<pid>-<n>-<name>") go back under
// their names, so they are pushed at the next chance instead of being lost.
void giveBackAbandonedClaims() {
  std::error_code ec;
  for (fs::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kClaimPrefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + std::strlen(kClaimPrefix), &end, 10);
    const char* counterEnd = end && *end == '-' ? std::strchr(end + 1, '-') : nullptr;
    if (pid <= 0 || !counterEnd || !isSafeFileName(counterEnd + 1)) continue;
    if (pid == getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    giveBackClaim(it->path().string(), uploadFolder() + (counterEnd + 1));
  }
}

// An uploaded file taken for one push: renamed to a name of this process alone, so no other push
// (of this process or another) sends it too, and a newer upload to the same name is a file of its own.
class ClaimedUpload {
 public:
  explicit ClaimedUpload(const std::string& uploadPath) : uploadPath_(uploadPath) {
    static std::atomic<unsigned> counter{0};
    const fs::path path(uploadPath);
    const std::string claim = (path.parent_path() / (kClaimPrefix + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter++) + "-" + path.filename().string()))
                                  .string();
    if (std::rename(uploadPath.c_str(), claim.c_str()) == 0) path_ = claim;
  }
  ~ClaimedUpload() { giveBack(); }
  ClaimedUpload(const ClaimedUpload&) = delete;
  ClaimedUpload& operator=(const ClaimedUpload&) = delete;

  // Empty when the file was not there (or another push holds it).
  const std::string& path() const { return path_; }
  // The file went out: it leaves the folder.
  void pushed() {
    if (path_.empty()) return;
    std::remove(path_.c_str());
    path_.clear();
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

struct Receiver {
  int type = 0;
  std::string backupDir;
  std::string address;
  int port = 0;
  std::string pushSecret;
};

}  // namespace

std::string uploadFolder() { return installRoot() + "//httproot//upload//"; }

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

bool ExportConfigFile(const std::string& clientAddress, int listenPort, const std::string& pushSecret,
                      const std::string& oui, const std::string& serialNumber, const std::string& backupDir,
                      int taskType) {
  const auto log = logFor("ExportConfigFile");
  const std::string fileName = backupFileName(oui, serialNumber, taskType);
  const std::string destination = backupDestinationPath(backupDir, fileName);
  if (fileName.empty() || destination.empty()) {
    log.note("refuses the path of a backup of task type %d.", taskType);
    return false;
  }
  ClaimedUpload claim(uploadFolder() + fileName);
  if (claim.path().empty()) return false;
  std::FILE* file = std::fopen(claim.path().c_str(), "rb");
  if (!file) return false;
  const long long size = qarv::packet::fileSize(file);
  if (size < 0 || size > INT32_MAX) {
    std::fclose(file);
    return false;
  }
  qarv::packet::PushConnection push;
  if (!push.open(clientAddress, listenPort, 3, pushSecret)) {
    std::fclose(file);
    return false;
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
        return push.send(w);
      });
  std::fclose(file);
  // Taken only once the listener read it all: a refused push leaves the file for the next pass.
  const bool delivered = sent && push.finish();
  push.close();
  if (delivered) claim.pushed();
  return delivered;
}

}  // namespace provision

int backupComplete(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int deviceId) {
  if (!conn) return 0;
  if (db_query_bind(conn,
                    "SELECT t.TYPE, t.BACKUPDIR, o.LOGINIP, o.LISTENPORT, o.PUSHSECRET FROM t_backup_devices b "
                    "JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID "
                    "JOIN t_backup_operator p ON p.BACKUP_TASK_ID = b.BACKUP_TASK_ID "
                    "JOIN t_onlineoperator o ON o.LOGINNAME = p.OPERATOR COLLATE utf8mb4_bin "
                    "WHERE b.DEVICE_ID = ? AND o.ENDED = 0 ORDER BY b.BACKUP_TASK_ID, p.OPERATOR",
                    deviceId) != 0)
    return 0;
  std::vector<provision::Receiver> receivers;
  while (db_move_next_row(conn) == 0) {
    receivers.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3), db_field_int(conn, 4),
                         db_field_text(conn, 5)});
  }
  db_release_result(conn);

  // Each kind of file goes to one client: the last receiver found first, then the others in turn
  // while the push fails. A file that is not there (the device uploaded the other kind) is skipped.
  std::map<int, bool> pushed;
  for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
    if (pushed[it->type]) continue;
    const std::string name = backupFileName(oui, serialNumber, it->type);
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(provision::uploadFolder() + name, ec)) continue;
    pushed[it->type] = provision::ExportConfigFile(it->address, it->port, it->pushSecret, oui, serialNumber, it->backupDir,
                                                 it->type);
  }
  return 1;
}

int pushPendingBackupFiles(DbConnection* conn) {
  if (!conn) return 0;
  provision::giveBackAbandonedClaims();
  if (db_query_bind(conn,
                    "SELECT DISTINCT d.ID, d.OUI, d.SERIALNUMBER, t.TYPE FROM t_backup_devices b "
                    "JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID JOIN t_device d ON d.ID = b.DEVICE_ID "
                    "ORDER BY d.ID") != 0)
    return 0;
  struct Device {
    int id;
    std::string oui, serial;
    int type;
  };
  std::vector<Device> devices;
  while (db_move_next_row(conn) == 0) {
    devices.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3), db_field_int(conn, 4)});
  }
  db_release_result(conn);
  int count = 0;
  for (const Device& d : devices) {
    const std::string name = backupFileName(d.oui, d.serial, d.type);
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(provision::uploadFolder() + name, ec)) continue;
    backupComplete(conn, d.oui, d.serial, d.id);
    if (!std::filesystem::exists(provision::uploadFolder() + name, ec)) ++count;
  }
  return count;
}
