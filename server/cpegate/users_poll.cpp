#include "server/cpegate/users_poll.h"

#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/endpoint.h"

bool read_cpe_users(CwmpEndpoint& ep, std::vector<TCPEAuthParam>& users) {
  users.clear();
  PooledConnection db(ep.pool());
  if (!db || query_cpe_auth_users(db.get(), users) != 1) {
    ep.rememberedUsers().failed(toolbelt::steadyMs());
    return false;
  }
  ep.rememberedUsers().remember(users, toolbelt::steadyMs());
  return true;
}

bool database_away(CwmpEndpoint& ep) { return ep.rememberedUsers().away(); }

void users_poll_thread(CwmpEndpoint& ep, WorkerThread& self) {
  std::vector<TCPEAuthParam> users;
  long long readMs = 0;
  do {
    // Away (noted by this read or by a request's), the database is tried at the shorter step.
    const long long now = toolbelt::steadyMs();
    if (readMs == 0 || database_away(ep) || now - readMs >= kUsersPollMs) {
      read_cpe_users(ep, users);
      readMs = now;
    }
  } while (self.sleepFor(std::chrono::milliseconds(kUsersPollAwayMs)));
}
