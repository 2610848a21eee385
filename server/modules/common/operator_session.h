#pragma once
// Operator sessions as the access check sees them: a session is found by its secret (the SHA-256 in
// t_onlineoperator.SECRETHASH) and the address it logged in from, and is live while its POLLTIME lies
// within 4 heart times (systemParam.ini [BASE] HeartTime) of now, the rule by which the hub purges
// sessions; and the rights an operator holds: its own rights, exactly the set that
// QueryOperatorAuth answers (a group's rights and an authority type's defaults only bound and
// pre-fill them in the operator editor).

#include <string>
#include <string_view>

#include "platform/datavault/datavault.h"
#include "server/modules/common/module_request.h"

namespace qarv::modules {

// The folder of systemParam.ini and server.ini: "../conf" (beside the hub's bin/) unless set.
void setConfFolder(const std::string& folder);
std::string confFolder();

// HeartTime in seconds: default 20, at least 1; the file is read again at most every few seconds.
int heartTimeSeconds();
// The oldest POLLTIME of a live session now (the database's outages do not age a session).
long long liveSince();

enum class Lookup { Found, None, Failed };

// t_onlineoperator.ENDED: 0 live; an administrator ended the session; the operator's account was
// deleted. Either way only the session's keep-alive gets through, to learn which.
inline constexpr int kSessionLive = 0;
inline constexpr int kSessionEndedByAdministrator = 1;
inline constexpr int kSessionAccountRemoved = 2;

// The live session whose secret is `secret`, opened from `address`. A session that an administrator
// ended is found too, with `ended` set: only its keep-alive may learn that.
Lookup findSessionBySecret(DbConnection* conn, std::string_view secret, const std::string& address,
                           ActingOperator& session);
// Whether `secret` names a session that logged in from `address`, live, ended or past its time (until
// the purge removes it): what a connection's session packet must show.
Lookup sessionOfSecret(DbConnection* conn, std::string_view secret, const std::string& address);
// Whether the operator holds at least one of `rights` (null entries ignored).
Lookup holdsAnyRight(DbConnection* conn, int operatorId, const char* const* rights, int count);

}  // namespace qarv::modules
