/*
 * Sends the administration module's requests to the hub and unpacks what comes back. The requests
 * follow one pattern: a HubRequest is made for one message, one callback writes the body fields,
 * another reads the reply fields, and exchange, list or record gives the result code to return.
 * The callbacks chain their field calls, so the first one that fails ends the work with false.
 * List reads append record by record to the caller's container. The login has to come first,
 * because it sets the process-wide secret that later requests rely on.
 */
#include "plugins/admin/admin_requests.h"

#include <ctime>

#include "plugins/admin/admin_messages.h"
#include "plugins/host/password_encoding.h"
#include "plugins/common/hub_request.h"
#include "plugins/host/hub_session.h"

namespace qarv::admin {

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {

constexpr int kSessionTextBytes = 50;  // the login reply's password and key texts
constexpr int kSecretBytes = 64;       // the login reply's session secret
constexpr int kTextBytes = 256;        // a system parameter's text as received
constexpr int kRightIdBytes = 31;
// Texts of a received operator record, at most as many bytes as its fields hold.
constexpr int kRecordLoginBytes = 31;
// Each record limit lies one byte above the sending limit in UserData: 31 against 30 for the login
// and group names, 51 against 50 for the full name and password, 257 against 256 for the
// description.
constexpr int kRecordFullNameBytes = 51;
constexpr int kRecordPasswordBytes = 51;
constexpr int kRecordDescriptionBytes = 257;
constexpr int kRecordGroupBytes = 31;
constexpr int kGroupNameBytes = 50;

// Fields 3 to 10 of AddOperator and ModifyOperator; the key text only for algorithm 0, so the module
// knows from the algorithm whether it follows.
bool addOperatorFields(RequestBody& b, const UserData& u) {
  // With algorithm 0 this writes eight fields, with 1 or 2 seven: the left side of the || is then
  // true and the key is never added. The order is the wire order, so a field moved here shifts
  // both messages that use it.
  return b.addBitText("Login name", u.loginName, UserData::kLoginNameBytes) &&
         b.addNullOrBitText("Full name", u.fullName, UserData::kFullNameBytes) &&
         b.addInt("Algorithm", u.passwordAlgorithm) &&
         (u.passwordAlgorithm != 0 || b.addBitText("Key", u.keyText, UserData::kKeyTextBytes)) &&
         b.addBitText("Password", u.password, UserData::kPasswordBytes) &&
         b.addBitText("Group name", u.groupName, UserData::kGroupNameBytes) &&
         b.addNullOrBitText("Description", u.description, UserData::kDescriptionBytes) &&
         b.addInt("Access strategy", u.accessStrategy);
}

// Has the signature of a reply callback, so the requests whose reply is a bare code (delete,
// keep-alive, logout) pass it as their whole reader, while addOperatorRequest calls it as its
// first step.
bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

}  // namespace

int loginRequest(const std::string& hubHost, int hubPort, const std::string& loginName, const std::string& password,
                 int listenPort, LoginSession& session) {
  // Values gather here and reach the caller only once all of them are read, so a reply that breaks
  // off after the operator id leaves `session` as it was.
  LoginSession reply;
  HubRequest req(hubHost, hubPort, admin_msg::UserLogin);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addBitText("Login name", loginName) && b.addBitText("Password", password) &&
               b.addInt("Hub port", hubPort) && b.addInt("Listen port", listenPort);
      },
      [&](ReplyFields& r, int& result) {
        if (!r.readInt("retcode", result)) return false;
        // A pause says how long it lasts; other refusals carry nothing further.
        if (result == kLoginPaused) return r.readInt("Seconds", session.pauseSeconds);
        // A refusal is still a complete reply: true hands its code to the caller, whereas false
        // would report it as a reply that does not parse.
        if (result != kAdminOk) return true;
        if (!r.readInt("Operator id", reply.operatorId) ||
            !r.readBitText("Password", reply.password, kSessionTextBytes) ||
            !r.readInt("Algorithm", reply.passwordAlgorithm))
          return false;
        // The key is present for algorithm 0 alone, the same rule that addOperatorFields keeps
        // when sending. Reading it for algorithm 1 or 2 would consume the secret that comes next.
        if (reply.passwordAlgorithm == 0 && !r.readBitText("Key", reply.keyText, kSessionTextBytes)) return false;
        // A hub that makes sessions with secrets sends one after the fields above, and no
        // password text.
        if (!r.readText("Session secret", reply.secret, kSecretBytes) || reply.secret.empty()) return false;
        // Replaces the text read above by the credential of the typed password. It has to follow
        // the reads of both the algorithm and the key; for algorithm 1 or 2 the key text is still
        // empty here.
        reply.password = loginCredential(reply.passwordAlgorithm, password, reply.keyText);
        // The new session's requests are this process's from now on.
        qarv::plugin::SetHubSessionSecret(nullptr, reply.secret);
        // Has to stay after the secret is handed over, since the move leaves `reply` without
        // dependable texts. The whole record is replaced, so the seconds of an earlier pause, say
        // 30, go back to 0.
        session = std::move(reply);
        return true;
      });
}

std::string loginCredential(int passwordAlgorithm, const std::string& typed, const std::string& keyText) {
  // The range test lets only 0, 1 and 2 reach encodePassword; -1 or 3 gives back the typed text
  // unchanged.
  return passwordAlgorithm >= 0 && passwordAlgorithm <= 2 ? encodePassword(passwordAlgorithm, typed, keyText) : typed;
}

// `password` is both input and output: the inner call sends it as typed, and it is overwritten
// only after that call has returned 1. A caller that needs the typed text afterwards must keep its
// own copy. With any other result the three outputs stay as they were, and a pause comes back as 7
// without its seconds.
int loginRequest(const std::string& hubHost, int hubPort, const std::string& loginName, std::string& password,
                 int& passwordAlgorithm, int& operatorId, int listenPort) {
  LoginSession session;
  int result = loginRequest(hubHost, hubPort, loginName, password, listenPort, session);
  if (result == kAdminOk) {
    password = std::move(session.password);
    passwordAlgorithm = session.passwordAlgorithm;
    operatorId = session.operatorId;
  }
  return result;
}

int addOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, UserData& user) {
  HubRequest req(hubHost, hubPort, admin_msg::AddOperator);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", operatorName) && addOperatorFields(b, user); },
      [&](ReplyFields& r, int& result) {
        if (!readResult(r, result)) return false;
        int id = 0;
        // A missing id is not yet an error, unlike in admin_replies::resultAndId. A reply of 61011
        // alone returns 61011 and leaves `user.id` untouched, while a reply of 1 with id 0 counts
        // as having no id and fails below.
        const bool hasId = r.readInt("id", id) && id > 0;
        // An operator added without its id cannot be edited next: that success is a failure.
        if (result == 1 && !hasId) return false;
        if (hasId) user.id = id;
        return true;
      });
}

// `user.id` and `user.modifySeq` must come from the same listing, as the counter is what lets the
// module notice a change made in between. The counter goes last, after the fields shared with
// AddOperator. `who` may be null when the caller does not ask who made the other change.
int modifyOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const UserData& user, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, admin_msg::ModifyOperator);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addInt("id", user.id) && addOperatorFields(b, user) &&
               qarv::plugin::AddChangeSeq(b, user.modifySeq);
      },
      [&](ReplyFields& r, int& result) { return qarv::plugin::ReadSaveResult(r, result, who); });
}

// The operator is named by login name and group name together; no id and no change counter are
// sent.
int deleteOperatorRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const std::string& loginName, const std::string& groupName) {
  HubRequest req(hubHost, hubPort, admin_msg::DeleteOperator);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addBitText("Login name", loginName) &&
               b.addBitText("Group name", groupName);
      },
      readResult);
}

// Nothing is cleared first, so a second call with the same vector lists every operator twice. The
// null first argument means that the request carries no body fields.
int queryAllOperatorRequest(const std::string& hubHost, int hubPort, std::vector<UserData>& users) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryAllOperator);
  ListOptions options;
  options.label = "Parse User Information";
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    // A record is built aside and appended only when complete: if the third one
                    // breaks off, the caller keeps two whole records and no partial one.
                    UserData u;
                    // The order differs from addOperatorFields: no key is read, and access
                    // strategy and description come before the group name. The two chains cannot
                    // be merged.
                    if (!r.readInt("id", u.id) || !r.readBitText("Login name", u.loginName, kRecordLoginBytes) ||
                        !r.readNullOrBitText("Full name", u.fullName, kRecordFullNameBytes) ||
                        !r.readInt("Algorithm", u.passwordAlgorithm) ||
                        !r.readBitText("Password", u.password, kRecordPasswordBytes) ||
                        !r.readInt("Access strategy", u.accessStrategy) ||
                        !r.readNullOrBitText("Description", u.description, kRecordDescriptionBytes) ||
                        !r.readBitText("Group name", u.groupName, kRecordGroupBytes) ||
                        !r.readInt("ModifySeq", u.modifySeq) || !r.readInt("Online", u.liveSessions))
                      return false;
                    users.push_back(std::move(u));
                    return true;
                  },
                  options);
}

// Appends in the order received and keeps duplicates; a caller that refills a list has to clear it
// first.
int queryGroupNamesRequest(const std::string& hubHost, int hubPort, std::vector<std::string>& names) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryAllOperatorName);
  ListOptions options;
  options.label = "Parse User Information";
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    std::string name;
                    if (!r.readBitText("Group name", name, kGroupNameBytes)) return false;
                    names.push_back(std::move(name));
                    return true;
                  },
                  options);
}

int keepAliveRequest(const std::string& hubHost, int hubPort, int operatorId) {
  HubRequest req(hubHost, hubPort, admin_msg::KeepAlive);
  return req.exchange(
      [&](RequestBody& b) {
        // The id is the one the login returned for this session, and the time is this machine's
        // clock, read anew for each call.
        return b.addInt("Operator id", operatorId) && b.addInt("Time", static_cast<int>(std::time(nullptr)));
      },
      readResult);
}

int deleteOnlineOperatorRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                int operatorId) {
  HubRequest req(hubHost, hubPort, admin_msg::DeleteOnlineOperator);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", loginName) && b.addInt("Operator id", operatorId); },
      readResult);
}

int querySystemParamRequest(const std::string& hubHost, int hubPort, SystemParam& p) {
  HubRequest req(hubHost, hubPort, admin_msg::QuerySystemParam);
  // Each field goes into the caller's record as it is read, so a short reply leaves the first ones.
  return req.record(nullptr, [&](ReplyFields& r) {
    const int cap = kTextBytes + 1;
    // The chain follows the wire order, seventeen parameters and then the change counter. If
    // filePort cannot be read, the five values before it are already new while filePort and those
    // after it keep what the caller had, so `p` is consistent only when the result is 1.
    return r.readInt("operatorIdle", p.operatorIdle) && r.readInt("operSame", p.operSame) &&
           r.readInt("heartTime", p.heartTime) && r.readInt("fileStatus", p.fileStatus) &&
           r.readString("fileIP", p.fileIP, cap) && r.readInt("filePort", p.filePort) &&
           r.readInt("fileMode", p.fileMode) && r.readString("fileUserName", p.fileUserName, cap) &&
           r.readString("filePassword", p.filePassword, cap) && r.readInt("statusPoll", p.statusPoll) &&
           r.readInt("configPoll", p.configPoll) && r.readInt("cycleNotifyTime", p.cycleNotifyTime) &&
           r.readString("connUserName", p.connUserName, cap) && r.readString("connPassword", p.connPassword, cap) &&
           r.readInt("autoAddCpe", p.autoAddCpe) && r.readInt("passStatus", p.passStatus) &&
           r.readString("generalPassword", p.generalPassword, cap) && r.readInt("ModifySeq", p.modifySeq);
  });
}

// Unlike the other list reads here, this one has a body, which names the operator whose rights are
// wanted.
int queryOperatorAuthRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                             std::vector<std::string>& rightIds) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOperatorAuth);
  ListOptions options;
  options.label = "Parse Operator Auth";
  return req.list([&](RequestBody& b) { return b.addText("Login name", loginName); },
                  [&](ReplyFields& r) {
                    std::string id;
                    if (!r.readText("Right id", id, kRightIdBytes)) return false;
                    rightIds.push_back(std::move(id));
                    return true;
                  },
                  options);
}

int queryDefaultAuthorityRequest(const std::string& hubHost, int hubPort,
                                 std::map<int, std::vector<std::string>>& defaults,
                                 const std::function<void(int count, int number)>& progress) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryDefaultAuthority);
  ListOptions options;
  options.label = "Parse Default Authority";
  // Set before list is called, since the options carry the callback into the reading of the
  // packets.
  options.progress = progress;
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    int type = 0;
                    std::string id;
                    // Both fields are read before the map is touched, so a record without its
                    // right id does not leave an empty entry for its type.
                    if (!r.readInt("Authority type", type) || !r.readText("Right id", id, kRightIdBytes)) return false;
                    // The subscript creates a type's entry at its first id. Records (1, a), (2,
                    // b), (1, c) give 1 with a and c, and 2 with b; a type without records has no
                    // key at all.
                    defaults[type].push_back(std::move(id));
                    return true;
                  },
                  options);
}

}  // namespace qarv::admin
