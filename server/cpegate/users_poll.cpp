#include "server/cpegate/users_poll.h"

#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/endpoint.h"

CpeUsers read_cpe_users(CwmpEndpoint& ep) {
  std::vector<TCPEAuthParam> rows;
  PooledConnection db(ep.pool());
  if (!db || query_cpe_auth_users(db.get(), rows) != 1) {
    for (TCPEAuthParam& u : rows) toolbelt::wipeSecret(u.PASSWORD);
    ep.rememberedUsers().failed(toolbelt::steadyMs());
    return nullptr;
  }
  CpeUsers users = shareCpeUsers(std::move(rows));
  ep.rememberedUsers().remember(users, toolbelt::steadyMs());
  return users;
}

bool database_away(CwmpEndpoint& ep) { return ep.rememberedUsers().away(); }

void users_poll_thread(CwmpEndpoint& ep, WorkerThread& self) {
  long long readMs = 0;
  do {
    // Away (noted by this read or by a request's), the database is tried at the shorter step.
    const long long now = toolbelt::steadyMs();
    if (readMs == 0 || database_away(ep) || now - readMs >= kUsersPollMs) {
      read_cpe_users(ep);
      readMs = now;
    }
  } while (self.sleepFor(std::chrono::milliseconds(kUsersPollAwayMs)));
}
