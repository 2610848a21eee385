#include "plugins/provision/backup_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/staged_file.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/host/hub_addresses.h"

namespace qarv::provision {

namespace {

constexpr int kPathCapacity = 256;
constexpr int kDataCapacity = WIRELINK_MAX_PACKET;
const char kLogTag[] = "client";

bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool plainFolderPiece(std::string_view piece) {
  return piece.find("..") == std::string_view::npos && piece.find('\\') == std::string_view::npos &&
         !hasControl(piece);
}

// "<OUI>-<serial>.cfg" or ".log", with nothing that names another folder.
bool backupFileName(std::string_view name) {
  if (name.find_first_of("/\\|") != std::string_view::npos || name.find("..") != std::string_view::npos ||
      hasControl(name))
    return false;
  if (name.size() < 4) return false;
  const std::string_view stem = name.substr(0, name.size() - 4), ext = name.substr(name.size() - 4);
  if (ext != ".cfg" && ext != ".log") return false;
  const std::size_t dash = stem.find('-');
  return dash != std::string_view::npos && dash > 0 && dash + 1 < stem.size();
}

// The push's peer must be one of the hub host's addresses.
bool fromHub(const char* peer, const std::string& hubHost) {
  const std::vector<std::string> hub = qarv::plugin::HubAddresses(hubHost);
  return peer && std::find(hub.begin(), hub.end(), peer) != hub.end();
}

struct Fragment {
  int count = 0;
  int number = 0;
  int size = 0;
  std::string path;
  int dataSize = 0;
};

bool readFragment(const unsigned char* packet, int length, Fragment& f, unsigned char* data) {
  qarv::packet::FieldReader r({}, packet, length);
  return r.readInt("pkt_count", f.count) && r.readInt("pkt_number", f.number) && r.readInt("file_size", f.size) &&
         r.readString("szBackupPath", f.path, kPathCapacity) &&
         r.readBitString("data", data, kDataCapacity, f.dataSize);
}

// The folder opened piece by piece from "/", each piece refused when it is a symbolic link, so that
// what is written afterwards lands in this very folder even if a link takes a piece's place meanwhile.
// -1 when a piece cannot be opened so.
int openFolderNoLinks(const std::string& folder) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t start = 0; fd >= 0 && start < folder.size();) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    if (slash > start) {
      const std::string piece = folder.substr(start, slash - start);
      const int next = openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    start = slash + 1;
  }
  return fd;
}

// The written path as the log shows it: the joined pieces give "//" between folders, which reads as
// a fault to the operator looking for the file.
std::string singleSlashes(const std::string& path) {
  std::string out;
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

// The connection ends with a reset, so the pusher keeps its file and pushes it again rather than
// taking it as delivered.
int refuse(wirelink_conn* connection, const std::string& why, const std::string& path = "") {
  const char* peer = connection ? connection->peer_addr : "";
  if (connection) wirelink_conn_abort(connection);
  qarv_log(4, 0, kLogTag, "Pushed backup file from %s refused: %s%s%s", peer, why.c_str(), path.empty() ? "" : " ",
           path.c_str());
  return 0;
}

}  // namespace

void JoinPathPieces(const std::string& path, std::string& out) {
  out.clear();
  for (char c : path) {
    if (c == '|')
      out += "//";
    else
      out += c;
  }
}

bool AcceptPushedPath(const std::string& path, const std::vector<std::string>& taskFolders, std::string& target) {
  const std::size_t bar = path.rfind('|');
  if (bar == std::string::npos || bar == 0) return false;
  if (!backupFileName(std::string_view(path).substr(bar + 1))) return false;
  const std::string folderPieces = path.substr(0, bar);
  bool named = false;
  for (const std::string& f : taskFolders) named = named || f == folderPieces;
  if (!named) return false;
  for (std::size_t start = 0;;) {
    const std::size_t next = folderPieces.find('|', start);
    if (!plainFolderPiece(std::string_view(folderPieces).substr(start, next == std::string::npos ? next : next - start)))
      return false;
    if (next == std::string::npos) break;
    start = next + 1;
  }
  std::string folder;
  JoinPathPieces(folderPieces, folder);
  if (folder.empty() || folder.front() != '/') return false;
  // Every folder on the way is a real one: a link anywhere could send the bytes elsewhere.
  struct stat st{};
  std::string walked;
  for (std::size_t start = 0; start < folder.size();) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    if (slash > start) {
      walked += "/" + folder.substr(start, slash - start);
      if (lstat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    start = slash + 1;
  }
  JoinPathPieces(path, target);
  if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  return true;
}

int ReceivePushedFile(wirelink_server* server, wirelink_conn* connection, const unsigned char* packet, int length,
                      const std::string& hubHost, const BackupTaskFolders& taskFolders) {
  const char* peer = connection ? connection->peer_addr : "";
  if (!packet || length < WIRELINK_HEADER_SIZE) return refuse(connection, "short packet");
  if (!fromHub(peer, hubHost)) return refuse(connection, "not the hub's address");
  if (server && wirelink_server_stopping(server)) return refuse(connection, "listener closing");

  auto data = std::make_unique<unsigned char[]>(kDataCapacity);
  Fragment first;
  if (!readFragment(packet, length, first, data.get())) return refuse(connection, "fragment does not parse");
  if (first.number != 1 || first.count < 1 || first.size < 0) return refuse(connection, "not a first fragment", first.path);
  std::string target;
  bool accepted = taskFolders && AcceptPushedPath(first.path, taskFolders(false), target);
  if (!accepted && taskFolders) accepted = AcceptPushedPath(first.path, taskFolders(true), target);
  if (!accepted) return refuse(connection, "path not accepted", first.path);
  const std::string shown = singleSlashes(target);

  const std::size_t lastSlash = target.rfind('/');
  const std::string name = target.substr(lastSlash + 1);
  const int folder = openFolderNoLinks(target.substr(0, lastSlash));
  if (folder < 0) return refuse(connection, "folder not reached without a link for", shown);
  toolbelt::StagedFile file;
  const bool opened = file.openAt(folder, name);
  close(folder);
  if (!opened) return refuse(connection, "cannot create a file beside", shown);
  long long written = 0;
  Fragment f = first;
  std::vector<unsigned char> next(WIRELINK_MAX_PACKET);
  for (;;) {
    if (written + f.dataSize > first.size) return refuse(connection, "more bytes than announced for", shown);
    if (!file.write(data.get(), static_cast<std::size_t>(f.dataSize))) return refuse(connection, "write failed for", shown);
    written += f.dataSize;
    if (f.number == first.count) break;
    if (server && wirelink_server_stopping(server)) return refuse(connection, "listener closing during", shown);
    const int got = server && connection
                        ? wirelink_tcp_recv_server_data(server, connection->handle, next.data(), 0)
                        : 0;
    if (got <= 0) return refuse(connection, "push cut after fragment " + std::to_string(f.number) + " of", shown);
    const int previous = f.number;
    Fragment n;
    if (!readFragment(next.data(), got, n, data.get())) return refuse(connection, "fragment does not parse for", shown);
    if (n.count != first.count || n.size != first.size || n.path != first.path || n.number != previous + 1)
      return refuse(connection, "fragment out of step for", shown);
    f = n;
  }
  if (written != first.size) return refuse(connection, "fewer bytes than announced for", shown);
  if (!file.commit(name)) return refuse(connection, "cannot replace", shown);
  qarv_log(6, 0, kLogTag, "Backup file %s received from %s (%lld bytes)", shown.c_str(), peer, written);
  return 1;
}

}  // namespace qarv::provision
