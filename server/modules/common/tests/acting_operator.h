#pragma once
// Sessions and rights for tests that send module requests: the modules act only for an operator who
// holds a live session from the client's address and the right of the action.

#include <ctime>
#include <string>
#include <vector>

#include "tests/support/testdb.h"

namespace qarv::modules::test {

// An operator row with `rights` as its own rights (and `groupId`); its id.
int insertOperator(qarv::test::TestDatabase& db, const std::string& login, const std::vector<std::string>& rights,
                   int groupId = 0);
// An operator group holding `rights` (authority type 0); its id.
int insertGroup(qarv::test::TestDatabase& db, const std::string& name, const std::vector<std::string>& rights);
// A session row of the operator with a secret of its own; POLLTIME `pollTime` (now unless given);
// its id. The test's connections open with its secret from now on (actAs picks another session's).
int insertSession(qarv::test::TestDatabase& db, const std::string& login, int operatorId,
                  const std::string& address = "127.0.0.1", long long pollTime = -1, int listenPort = 0);
// The test's connections open with the secret of this session (made by insertSession).
void actAs(int sessionId);
// The secret of a session made by insertSession.
std::string secretOfSession(int sessionId);
// The fixtures' acting operator: `login` gets every right of the catalogue (when it has no operator
// row yet) and a live session from the loopback address. The session's id.
int openActingSession(qarv::test::TestDatabase& db, const std::string& login = "admin");

}  // namespace qarv::modules::test
