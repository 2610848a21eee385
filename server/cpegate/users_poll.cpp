#include "server/cpegate/users_poll.h"

#include "platform/toolbelt/steadyclock.h"
#include "server/modules/common/module_request.h"

bool read_cpe_users(DbPool* pool, RememberedUsers& remembered, std::vector<TCPEAuthParam>& users) {
  users.clear();
  qarv::modules::PooledConnection db(pool);
  if (!db || query_cpe_auth_users(db.get(), users) != 1) {
    remembered.failed(toolbelt::steadyMs());
    return false;
  }
  remembered.remember(users, toolbelt::steadyMs());
  return true;
}

void users_poll_thread(const std::function<DbPool*()>& livePool, RememberedUsers& remembered, WorkerThread& self) {
  std::vector<TCPEAuthParam> users;
  long long readMs = 0;
  do {
    // Away (noted by this read or by a request's), the database is tried at the shorter step.
    const long long now = toolbelt::steadyMs();
    if (readMs == 0 || remembered.away() || now - readMs >= kUsersPollMs) {
      read_cpe_users(livePool(), remembered, users);
      readMs = now;
    }
  } while (self.sleepFor(std::chrono::milliseconds(kUsersPollAwayMs)));
}
