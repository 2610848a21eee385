// Who must prove a pair: every CPE where the mode says so or CPE authentication users exist, known
// without a read while users were seen a moment ago.
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inform_steps.h"
#include "server/cpegate/users_poll.h"

namespace cpegate::inform {

bool mustProve(CwmpEndpoint& ep) {
  return cpe_auth_mode_on(ep.settings()) || ep.rememberedUsers().existLately(toolbelt::steadyMs());
}

}  // namespace cpegate::inform

using cpegate::inform::mustProve;

bool cpe_auth_known_asked(CwmpEndpoint& ep) {
  if (mustProve(ep)) return true;
  // The last read found users, within the minute: a crowd's heavy bodies that come between reads are
  // challenged at their heads too (a CPE challenged just after the last user went answers and is served).
  return ep.rememberedUsers().existLately(toolbelt::steadyMs(), kUsersKnownMs);
}

bool cpe_auth_asked(CwmpEndpoint& ep) {
  if (mustProve(ep)) return true;
  // No users a moment ago: none now, without a read (an Inform's own read sees a new user at once).
  if (ep.rememberedUsers().noneLately(toolbelt::steadyMs())) return false;
  const CpeUsers users = read_cpe_users(ep.pool(), ep.rememberedUsers());
  return !users || !users->empty();
}
