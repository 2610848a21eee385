#pragma once
// The administration module's messages (module 1) as the client and the admin plug-in send them:
// the login, the keep-alive, the logout and the reads that the client's start-up needs, and the
// operator records. Every function opens its own hub connection and blocks its caller while it
// waits; none shows anything.
// Easy to get wrong: the password that a login sends or receives never reaches a log or a file.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"

namespace qarv::admin {

// One operator. Texts are held as they travel (UTF-8 bytes); a text longer than the module stores
// is refused before anything is sent.
struct UserData {
  static constexpr int kLoginNameBytes = 30;
  static constexpr int kFullNameBytes = 50;
  static constexpr int kKeyTextBytes = 50;
  static constexpr int kPasswordBytes = 50;
  static constexpr int kGroupNameBytes = 30;
  static constexpr int kDescriptionBytes = 256;

  int id = 0;
  std::string loginName;
  std::string fullName;
  int passwordAlgorithm = 0;  // 0 encrypt with the key, 1 Base64, 2 MD5 upper-case hex
  std::string keyText;        // algorithm 0: the key as a decimal number
  std::string password;       // after the transform of passwordAlgorithm
  std::string groupName;
  int accessStrategy = 0;     // the operator's default access-list match strategy, 0 or 1
  std::string description;
  int modifySeq = 0;          // the module's change counter as listed (plugins/common/changed_meanwhile.h)
  int liveSessions = 0;       // the operator's sessions logged in when it was listed
};

// The seventeen system parameters, in their order on the wire.
struct SystemParam {
  int operatorIdle = 0;  // idle-lock minutes
  int operSame = 0;
  int heartTime = 0;     // keep-alive interval, seconds
  int fileStatus = 0;    // 0 on, 1 off
  std::string fileIP;
  int filePort = 0;
  int fileMode = 0;      // 0 none, 1 Basic, 2 MD5
  std::string fileUserName;
  std::string filePassword;
  int statusPoll = 0;
  int configPoll = 0;
  int cycleNotifyTime = 0;
  std::string connUserName;
  std::string connPassword;
  int autoAddCpe = 0;
  int passStatus = 0;
  std::string generalPassword;
  int modifySeq = 0;     // the module's change counter as read (plugins/common/changed_meanwhile.h)
};

// What a login gives back besides its result.
struct LoginSession {
  int operatorId = 0;         // the session's id, sent back by KeepAlive and DeleteOnlineOperator
  int passwordAlgorithm = 0;
  // The credential computed from the password sent: encoded by the operator's algorithm and key.
  // A re-login sends it instead of the typed password; the lock screen compares with it.
  std::string password;
  std::string keyText;        // algorithm 0: the key, kept for unlocking the client
  std::string secret;         // opens every later hub connection of the session; never shown
  int pauseSeconds = 0;       // a paused login (7): how long the pause lasts yet
};

// The credential of a typed password: encoded by the algorithm with the key text (an unknown
// algorithm keeps the text as it is).
std::string loginCredential(int passwordAlgorithm, const std::string& typed, const std::string& keyText);

// Results shared by the functions below.
constexpr int kAdminFailed = 0;      // not built, not sent, no reply or a reply that does not parse
constexpr int kAdminOk = 1;
constexpr int kAdminUnreachable = 4; // no connection (login, keep-alive, logout, system parameters)
constexpr int kLoginPaused = 7;      // wrong passwords paused the login for a while

// 1.1.1 UserLogin with the typed name and password. 1: `session` holds the reply's values, and the
// new session's secret opens every later hub request of the process (plugins/host/hub_session.h). Any
// other code of the module is returned unchanged and `session` is left alone, but for a pause (7),
// whose seconds go into `session.pauseSeconds`; 4 without a connection; 0 for the other failures.
// Texts over 100 bytes fail before connecting.
int loginRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                 const std::string& password, int listenPort, LoginSession& session);

// The same in the shape that the screens tool uses: on 1 `password` is replaced by the credential
// computed from it, and the algorithm and operator id are set; the secret goes to the request frame.
int loginRequest(const std::string& hubHost, int hubPort, const std::string& loginName, std::string& password,
                 int& passwordAlgorithm, int& operatorId, int listenPort);

// 1.1.2 AddOperator, acting as `operatorName`: the module's code (1 added, 61011 the login name is
// taken); on a reply that carries it the new id goes into `user.id`. 0 for the frame's failures.
int addOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, UserData& user);
// 1.1.4 ModifyOperator of the operator `user.id` (the login name stays) with the change counter it
// was listed with: the module's code (1 changed; kChangedMeanwhile, who and when in `who`, when
// another operator changed it since).
int modifyOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const UserData& user, qarv::plugin::ChangedMeanwhile* who = nullptr);
// 1.1.5 DeleteOperator: the module's code (1 deleted).
int deleteOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const std::string& loginName, const std::string& groupName);
// 1.1.7 QueryAllOperator: appends every operator (keyText stays empty; the module sends no stored
// password text to the client); 1 when read to the end, else 0.
int queryAllOperatorRequest(const std::string& hubHost, int hubPort, std::vector<UserData>& users);
// 1.1.3: appends the names of the operator groups, which the operator editor offers; 1 when
// complete, else 0.
int queryGroupNamesRequest(const std::string& hubHost, int hubPort, std::vector<std::string>& names);

// 1.1.17 KeepAlive: 1 live session, 4 no session (or no connection), 0 failure.
int keepAliveRequest(const std::string& hubHost, int hubPort, int operatorId);

// 1.1.16 DeleteOnlineOperator: ends the session `operatorId` (one's own logout); the module's code,
// 4 without a connection, 0 failure.
int deleteOnlineOperatorRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                int operatorId);

// 1.7.1 QuerySystemParam: 1 when all seventeen fields were read (each stored as it is read), 4
// without a connection (nothing touched), 0 failure.
int querySystemParamRequest(const std::string& hubHost, int hubPort, SystemParam& param);

// 1.2.2 QueryOperatorAuth: appends the right ids of operator `loginName`; 1 when the list was read
// to its end, 0 on any failure (ids read before it stay).
int queryOperatorAuthRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                             std::vector<std::string>& rightIds);

// 1.5.1 QueryDefaultAuthority: appends the right ids of every authority type to `defaults`;
// `progress` (may be empty) gets packet count and number after each packet. 1 when complete, else 0.
int queryDefaultAuthorityRequest(const std::string& hubHost, int hubPort,
                                 std::map<int, std::vector<std::string>>& defaults,
                                 const std::function<void(int count, int number)>& progress = {});

}  // namespace qarv::admin
