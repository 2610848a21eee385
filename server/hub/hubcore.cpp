#include "server/hub/hubcore.h"

#include "platform/toolbelt/log.h"
#include "platform/wirelink/tcp.h"
#include "server/hub/dispatch.h"
#include "server/modules/admin/passwords.h"
#include "server/hub/onlineuserpoll.h"
#include "server/hub/taskpolls.h"
#include "server/modules/provision/paths.h"

namespace {

// Passwords of an older database are stored as the clients send them: hash them before the first
// login can be made.
void hashOlderPasswords(DbPool* pool) {
  DbConnection* conn = db_get_connection(pool);
  if (!conn) return;
  const int hashed = admin::hashStoredPasswords(conn);
  db_free_connection(pool, conn);
  if (hashed > 0) qarv_log(4, 0, "HUB", "%d stored operator passwords hashed.", hashed);
  if (hashed < 0) qarv_log(2, 0, "HUB", "Hashing the stored operator passwords failed; their first logins hash them.");
}

}  // namespace

HubCore::HubCore(HubSettings settings, std::string systemParamPath)
    : settings_(std::move(settings)), systemParamPath_(std::move(systemParamPath)) {}

HubCore::~HubCore() { stop(); }

HubCore::RunResult HubCore::run(std::string& failureText, const std::function<void()>& onListening) {
  failureText.clear();
  if (running()) return RunResult::Started;
  wirelink_tcp_server_dispatch_fn(hubDispatch);
  wirelink_server* server = wirelink_tcp_default_server();
  wirelink_server_set_idle_timeout(server, settings_.defaultTimeout * 1000);
  wirelink_server_set_max_per_address(server, settings_.maxConnectionPerAddress);
  // A connection proves itself by a session packet of a session of its address or a granted request
  // within the time-out; until then it gives way to newcomers at the limit (the longest waiting
  // first), and then it is cut.
  wirelink_server_set_admission_timeout(server, settings_.defaultTimeout * 1000);

  // Uploads cut off by an earlier end of the hub left temporary files that nothing else removes.
  if (int removed = provision::removeUnfinishedUploads())
    qarv_log(5, 7, "CORE", "removed %d unfinished upload file(s) of an earlier run", removed);

  // The pool first: no packet may reach a module before it is open.
  const HubSettings& s = settings_;
  DbPool* pool = db_open(2, 1, s.poolSize, s.dataBaseName.c_str(), s.dataBaseHost.c_str(), s.dataBasePort,
                         s.dataBaseUser.c_str(), s.dataBasePassword.c_str());
  if (!pool) return RunResult::PoolFailed;
  setHubPool(pool);
  hashOlderPasswords(pool);

  int err = 0;
  int rc = wirelink_tcp_server_open(s.listenFamily, s.listenAddr.c_str(), s.listenPort, s.maxConnection, &err);
  if (rc != 0) {
    setHubPool(nullptr);
    db_close(pool);
    char text[256] = {};
    failureText = wirelink_get_last_error(rc, err, text);
    return RunResult::ListenFailed;
  }
  pool_ = pool;
  if (onListening) onListening();

  GOnlineUserPoll::getInstance(pool_, s.userPollTime, systemParamPath_);
  GDevDeployTaskPoll::getInstance()->start(pool_);
  GDevBackupConfigTaskPoll::getInstance()->start(pool_);
  return RunResult::Started;
}

void HubCore::stop() {
  if (!running()) return;
  wirelink_tcp_server_close();
  GOnlineUserPoll::stopInstance();
  GDevDeployTaskPoll::stopInstance();
  GDevBackupConfigTaskPoll::stopInstance();
  setHubPool(nullptr);
  db_close(pool_);
  pool_ = nullptr;
}
