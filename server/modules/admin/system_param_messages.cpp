// System parameters (group 7): the record as stored, and its replacement, which also rewrites the
// keys of systemParam.ini that other programs read.
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/toolbelt/log.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/console_notify.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/system_param_ini.h"
#include "server/modules/admin/system_param_store.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/common/operator_session.h"

namespace admin {

namespace {

constexpr int kWireText = 256;
constexpr int kRefused = 2;  // a field outside what the system-parameter form allows

constexpr int kLogChangedParams = 60061;  // the description, then a ","-list of the changed fields' text ids

// The text ids of the fields that differ between two records (the captions of the system-parameter
// form), as a ","-list: the operation log says what changed, never a value.
std::string changedFields(const SystemParam& was, const SystemParam& now) {
  const std::pair<bool, int> fields[] = {
      {was.operatorIdle != now.operatorIdle, 38003},       {was.operSame != now.operSame, 38004},
      {was.heartTime != now.heartTime, 38035},             {was.fileStatus != now.fileStatus, 38006},
      {was.fileIP != now.fileIP, 38007},                   {was.filePort != now.filePort, 38008},
      {was.fileMode != now.fileMode, 38009},               {was.fileUserName != now.fileUserName, 63563},
      {was.filePassword != now.filePassword, 63564},       {was.statusPoll != now.statusPoll, 38013},
      {was.configPoll != now.configPoll, 38014},           {was.cycleNotifyTime != now.cycleNotifyTime, 38016},
      {was.connUserName != now.connUserName, 38018},       {was.connPassword != now.connPassword, 38019},
      {was.autoAddCpe != now.autoAddCpe, 38021},           {was.passStatus != now.passStatus, 38023},
      {was.generalPassword != now.generalPassword, 38024},
  };
  std::string list;
  for (const auto& [changed, id] : fields)
    if (changed) list += std::to_string(id) + ",";
  return list;
}

// Tests of the hub as a whole make the store fail through its environment.
bool storeFailsForTest() { return std::getenv("QARV_TEST_FAIL_SYSTEM_PARAM_STORE") != nullptr; }

}  // namespace

void querySystemParam(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  SystemParam p;
  bool ok = loadSystemParam(db.get(), p);
  // What the depot, the CWMP endpoint and the hub use: an unchanged save then changes nothing.
  if (ok) readSystemParamIni(p);
  // The passwords go only to those who may change them; start-up and the provisioning forms read
  // the other fields.
  const char* const mayChange[] = {"SYS_SM_PARA_OK"};
  if (ok && qarv::modules::holdsAnyRight(db.get(), req.actor.operatorId, mayChange, 1) != qarv::modules::Lookup::Found) {
    p.filePassword.clear();
    p.connPassword.clear();
    p.generalPassword.clear();
  }
  db_rollback(db.get());
  db.release();
  if (!ok) return replyFailure(req);
  qarv::packet::PacketWriter w(req.log, 512);
  w.setReplyHeaderFor(req.packet);
  if (w.addInt("operatorIdle", p.operatorIdle) && w.addInt("operSame", p.operSame) &&
      w.addInt("heartTime", p.heartTime) && w.addInt("fileStatus", p.fileStatus) && w.addString("fileIP", p.fileIP) &&
      w.addInt("filePort", p.filePort) && w.addInt("fileMode", p.fileMode) &&
      w.addString("fileUserName", p.fileUserName) && w.addString("filePassword", p.filePassword) &&
      w.addInt("statusPoll", p.statusPoll) && w.addInt("configPoll", p.configPoll) &&
      w.addInt("cycleNotifyTime", p.cycleNotifyTime) && w.addString("connUserName", p.connUserName) &&
      w.addString("connPassword", p.connPassword) && w.addInt("autoAddCpe", p.autoAddCpe) &&
      w.addInt("passStatus", p.passStatus) && w.addString("generalPassword", p.generalPassword) &&
      w.addInt("ModifySeq", p.modifySeq))
    w.sendTo(req.conn);
}

void setSystemParam(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  SystemParam p;
  if (!r.readText("Login operator", acting, kWireText) || !r.readInt("operatorIdle", p.operatorIdle) ||
      !r.readInt("operSame", p.operSame) || !r.readInt("heartTime", p.heartTime) ||
      !r.readInt("fileStatus", p.fileStatus) || !r.readText("fileIP", p.fileIP, kWireText) ||
      !r.readInt("filePort", p.filePort) || !r.readInt("fileMode", p.fileMode) ||
      !r.readText("fileUserName", p.fileUserName, kWireText) ||
      !r.readText("filePassword", p.filePassword, kWireText) || !r.readInt("statusPoll", p.statusPoll) ||
      !r.readInt("configPoll", p.configPoll) || !r.readInt("cycleNotifyTime", p.cycleNotifyTime) ||
      !r.readText("connUserName", p.connUserName, kWireText) ||
      !r.readText("connPassword", p.connPassword, kWireText) || !r.readInt("autoAddCpe", p.autoAddCpe) ||
      !r.readInt("passStatus", p.passStatus) || !r.readText("generalPassword", p.generalPassword, kWireText))
    return;
  int seq = qarv::modules::kNoChangeCheck;
  if (!qarv::modules::readChangeSeq(r, seq)) return;
  std::string fault;
  if (!validSystemParam(p, &fault)) {
    req.log.note("refused: '%s' out of range.", fault.c_str());
    return replyInts(req, 100, {{"retcode", kRefused}});
  }
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  qarv::modules::ChangeMark mark;
  std::string changed;
  IniWrite ini = IniWrite::Failed;
  {
    // Saves take turns from here on: the row and the file of one are written before the next reads.
    // The turn ends, and a new file not put in place is gone, before the answer goes.
    SystemParamIniUpdate file;
    // What the programs use now, as the form showed it: the fields that differ are the change.
    SystemParam was;
    const bool wasRead = loadSystemParam(conn, was);
    db_rollback(conn);  // the read's snapshot ends: the save compares the row as it is
    if (wasRead) readSystemParamIni(was);
    changed = wasRead ? changedFields(was, p) : std::string();
    // Row and file change together: the new file waits beside the old one until the row is stored, the
    // change counter compared in the same statement.
    ini = file.stage(p);
    if (ini == IniWrite::Failed) {
      req.log.note("cannot write %s.", "systemParam.ini.new");
    } else if (storeFailsForTest()) {
      req.log.note("store refused for the test.");
    } else if ((result = storeSystemParam(conn, p, seq, req.actor.loginName, qarv::modules::now(), mark)) == 0) {
      req.log.note("store failed : [%d] {%s}.", db_get_last_errno(conn), db_get_last_error(conn));
    } else if (result == 1 && !file.install()) {
      req.log.note("stored, but cannot put %s in place of %s.", "systemParam.ini.new", "systemParam.ini");
      result = 0;
  }
  db_rollback(conn);
  }
  const auto why = reasonOf(result, 65004);
  if (changed.empty())
    writeOperLog(conn, req, kLogSystemParam, {}, result == 1, why);
  else
    writeOperLog(conn, req, kLogChangedParams, {changed}, result == 1, why);
  db.release();
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  if (result == 1 && ini == IniWrite::FileSectionChanged) notifyConsoleFileSettings();
  replyInts(req, 100, {{"retcode", result}});
}

}  // namespace admin
