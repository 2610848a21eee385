#include "server/cpegate/users_poll.h"

#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/modules/common/module_request.h"

CpeUsers read_cpe_users(DbPool* pool, RememberedUsers& remembered) {
  std::vector<TCPEAuthParam> rows;
  qarv::modules::PooledConnection db(pool);
  if (!db || query_cpe_auth_users(db.get(), rows) != 1) {
    for (TCPEAuthParam& u : rows) toolbelt::wipeSecret(u.PASSWORD);
    remembered.failed(toolbelt::steadyMs());
    return nullptr;
  }
  CpeUsers users = shareCpeUsers(std::move(rows));
  remembered.remember(users, toolbelt::steadyMs());
  return users;
}

void users_poll_thread(const std::function<DbPool*()>& livePool, RememberedUsers& remembered, WorkerThread& self) {
  long long readMs = 0;
  do {
    // Away (noted by this read or by a request's), the database is tried at the shorter step.
    const long long now = toolbelt::steadyMs();
    if (readMs == 0 || remembered.away() || now - readMs >= kUsersPollMs) {
      read_cpe_users(livePool(), remembered);
      readMs = now;
    }
  } while (self.sleepFor(std::chrono::milliseconds(kUsersPollAwayMs)));
}
