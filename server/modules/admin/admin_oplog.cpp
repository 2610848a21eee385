#include "server/modules/admin/admin_oplog.h"

#include "server/modules/common/change_mark.h"

#include <mutex>

#include "platform/toolbelt/boundedmap.h"
#include "server/modules/admin/login_throttle.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"

namespace admin {

int reasonOf(int result, int otherwise) {
  switch (result) {
    case 1: return 0;
    case -1: return 65008;
    case 2: return kReasonNotFound;
    case qarv::modules::kChangedMeanwhile: return kReasonChangedMeanwhile;
    default: return otherwise;
  }
}

namespace {

// The failure reason of a login's result code, and its counted forms (0: none).
struct LoginReason {
  int reason = 65003;
  int counted = 0;
  int countedByName = 0;
};
LoginReason loginReasonOf(int loginResult) {
  switch (loginResult) {
    case 1: return {0, 0, 0};
    case 2: return {kReasonUnknownOperator, kReasonUnknownOperatorCounted, 0};
    case 3: return {kReasonWrongPassword, kReasonWrongPasswordCounted, kReasonWrongPasswordCountedByName};
    case 5: return {kReasonAlreadyOnline, kReasonAlreadyOnlineCounted, kReasonAlreadyOnlineCountedByName};
    case 6: return {kReasonAddressRefused, kReasonAddressRefusedCounted, kReasonAddressRefusedCountedByName};
    case 7: return {kReasonLoginPaused, kReasonLoginPausedCounted, kReasonLoginPausedCountedByName};
    default: return {};
  }
}

// The key of a name's refusals in the refusal log; no address begins so.
std::string nameKey(const std::string& login) { return "name:" + login; }

// The refusals of each name recorded one by one within the lock time, for a bounded number of names
// (beyond it, a new name's refusals are only counted per address).
class OwnRecords {
 public:
  bool take(const std::string& name) {
    using Clock = LoginThrottle::Clock;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Names stand in the order they began; those whose lock time is over are the oldest.
    while (!names_.empty() && now >= names_.oldest().second.since + LoginThrottle::kLockTime) names_.popOldest();
    Seen* seen = names_.find(name);
    if (!seen) {
      if (names_.full()) return false;
      seen = &names_.obtain(name);
      *seen = Seen{now, 0};
    }
    return ++seen->recorded <= kOwnRecordsPerName;
  }

 private:
  static constexpr size_t kNames = 4096;
  struct Seen {
    LoginThrottle::Clock::time_point since;
    int recorded;
  };
  std::mutex mutex_;
  toolbelt::BoundedMap<std::string, Seen> names_{kNames};
};

OwnRecords& ownRecords() {
  static OwnRecords* records = new OwnRecords;
  return *records;
}

}  // namespace

bool recordThisRefusedLogin(const std::string& login, bool named, const std::string& address, int loginResult,
                            long& refusals, bool& byName) {
  refusals = 1;
  byName = named;
  if (named && ownRecords().take(login)) return true;
  return qarv::modules::refusalToLog(named ? nameKey(login) : address, loginReasonOf(loginResult).reason, refusals);
}

void writeLoginOperLog(DbConnection* conn, const Request& req, const std::string& login, int loginResult,
                       long refusals, bool byName) {
  const LoginReason reason = loginReasonOf(loginResult);
  const bool known = loginResult != 2;
  GOperLog rec;
  rec.OPERATOR = known ? login : std::string();
  rec.IPADDRESS = req.peerAddress();
  rec.MODULEID = req.operLogModule;
  rec.OPERDESC = known ? GOperLog::textId(kLogLogin, {login}) : GOperLog::textId(kLogUnknownLogin);
  rec.RESULT = loginResult == 1 ? 1 : 0;
  const int counted = byName ? reason.countedByName : reason.counted;
  if (refusals > 1 && counted != 0)
    rec.FAILREASON = GOperLog::textId(counted, {std::to_string(refusals)});
  else if (reason.reason != 0)
    rec.FAILREASON = GOperLog::textId(reason.reason);
  rec.addOperLog(conn);  // a lost record does not change the login
}

std::string operatorLoginOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT LOGINNAME FROM t_operator WHERE ID = ?", id);
}
std::string operGroupNameOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT NAME FROM t_opergroup WHERE ID = ?", id);
}
std::string accessListNameOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT NAME FROM t_access_list WHERE ID = ?", id);
}
std::string cpeUserNameOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT USERNAME FROM t_device_auth_user WHERE ID = ?", id);
}
std::string sessionLoginOf(DbConnection* conn, int sessionId) {
  return qarv::modules::operLogSubject(conn, "SELECT LOGINNAME FROM t_onlineoperator WHERE ID = ?", sessionId);
}

}  // namespace admin
