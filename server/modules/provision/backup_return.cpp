#include "server/modules/provision/backup_return.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/datavault/bind.h"
#include "server/modules/common/packet_file.h"
#include "server/modules/common/packet_push.h"
#include "server/modules/common/packet_writer.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/request.h"

namespace provision {
namespace {

// The receiver keeps at most 255 characters of the path.
constexpr size_t kMaxDestination = 255;

bool isPlainPiece(std::string_view piece) {
  if (piece.find("..") != std::string_view::npos) return false;
  for (unsigned char c : piece) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// One push at a time in this process, so two callers never send and remove the same file together.
std::mutex& pushLock() {
  static std::mutex lock;
  return lock;
}

struct Receiver {
  int type = 0;
  std::string backupDir;
  std::string address;
  int port = 0;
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

bool ExportConfigFile(const std::string& clientAddress, int listenPort, const std::string& oui,
                      const std::string& serialNumber, const std::string& backupDir, int taskType) {
  const auto log = logFor("ExportConfigFile");
  const std::string fileName = backupFileName(oui, serialNumber, taskType);
  const std::string destination = backupDestinationPath(backupDir, fileName);
  if (fileName.empty() || destination.empty()) {
    log.note("refuses the path of a backup of task type %d.", taskType);
    return false;
  }
  const std::string localPath = uploadFolder() + fileName;
  std::FILE* file = std::fopen(localPath.c_str(), "rb");
  if (!file) return false;
  const long long size = qarv::packet::fileSize(file);
  if (size < 0 || size > INT32_MAX) {
    std::fclose(file);
    return false;
  }
  qarv::packet::PushConnection push;
  if (!push.open(clientAddress, listenPort)) {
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
  push.close();
  if (sent) std::remove(localPath.c_str());
  return sent;
}

}  // namespace provision

int backupComplete(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int deviceId) {
  if (!conn) return 0;
  if (db_query_bind(conn,
                    "SELECT t.TYPE, t.BACKUPDIR, o.LOGINIP, o.LISTENPORT FROM t_backup_devices b "
                    "JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID "
                    "JOIN t_backup_operator p ON p.BACKUP_TASK_ID = b.BACKUP_TASK_ID "
                    "JOIN t_onlineoperator o ON o.LOGINNAME = p.OPERATOR COLLATE utf8mb4_bin "
                    "WHERE b.DEVICE_ID = ? ORDER BY b.BACKUP_TASK_ID, p.OPERATOR",
                    deviceId) != 0)
    return 0;
  std::vector<provision::Receiver> receivers;
  while (db_move_next_row(conn) == 0) {
    receivers.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3), db_field_int(conn, 4)});
  }
  db_release_result(conn);

  std::lock_guard<std::mutex> guard(provision::pushLock());
  // Each kind of file goes to one client: the last receiver found first, then the others in turn
  // while the push fails. A file that is not there (the device uploaded the other kind) is skipped.
  std::map<int, bool> pushed;
  for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
    if (pushed[it->type]) continue;
    const std::string name = backupFileName(oui, serialNumber, it->type);
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(provision::uploadFolder() + name, ec)) continue;
    pushed[it->type] = provision::ExportConfigFile(it->address, it->port, oui, serialNumber, it->backupDir, it->type);
  }
  return 1;
}

int pushPendingBackupFiles(DbConnection* conn) {
  if (!conn) return 0;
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
