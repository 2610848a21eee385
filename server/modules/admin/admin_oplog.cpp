#include "server/modules/admin/admin_oplog.h"

#include "server/modules/common/oplog/oplog.h"

namespace admin {

int reasonOf(int result, int otherwise) {
  switch (result) {
    case 1: return 0;
    case -1: return 65008;
    case 2: return kReasonNotFound;
    default: return otherwise;
  }
}

void writeLoginOperLog(DbConnection* conn, const Request& req, const std::string& login, int loginResult) {
  int reason = 65003;
  switch (loginResult) {
    case 1: reason = 0; break;
    case 2: reason = kReasonUnknownOperator; break;
    case 3: reason = kReasonWrongPassword; break;
    case 5: reason = kReasonAlreadyOnline; break;
    case 6: reason = kReasonAddressRefused; break;
    case 7: reason = kReasonLoginPaused; break;
  }
  const bool known = loginResult != 2;
  GOperLog rec;
  rec.OPERATOR = known ? login : std::string();
  rec.IPADDRESS = req.peerAddress();
  rec.MODULEID = req.operLogModule;
  rec.OPERDESC = known ? GOperLog::textId(kLogLogin, {login}) : GOperLog::textId(kLogUnknownLogin);
  rec.RESULT = loginResult == 1 ? 1 : 0;
  if (reason != 0) rec.FAILREASON = GOperLog::textId(reason);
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
