#include "plugins/provision/backup_task_folders.h"

#include <chrono>
#include <mutex>

#include "plugins/provision/backup_requests.h"

namespace qarv::provision {

namespace provision_gui {
namespace {

constexpr auto kKeptFor = std::chrono::seconds(5);

struct Cache {
  std::mutex mutex;
  std::string key;  // host, port and login the folders were read for
  std::chrono::steady_clock::time_point read{};
  std::vector<std::string> folders;
};

Cache& cache() {
  static Cache* c = new Cache;  // pushes may still arrive while the library unloads
  return *c;
}

}  // namespace

BackupTaskFolders OperatorTaskFolders(const PluginContext& context) {
  return [host = context.hubHost, port = context.hubPort, login = context.loginName](bool reread) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    const std::string key = host + "\n" + std::to_string(port) + "\n" + login;
    const auto now = std::chrono::steady_clock::now();
    if (reread || key != c.key || now - c.read >= kKeptFor) {
      std::vector<std::string> folders;
      // A list that breaks off names no folder: nothing is written on half an answer.
      if (!login.empty() && queryBackupReceiverFoldersRequest(host, port, folders) != 1) folders.clear();
      c.key = key;
      c.read = now;
      c.folders = std::move(folders);
    }
    return c.folders;
  };
}

}  // namespace provision_gui

}  // namespace qarv::provision
