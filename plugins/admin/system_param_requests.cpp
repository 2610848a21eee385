#include "plugins/admin/system_param_requests.h"

#include "plugins/admin/admin_messages.h"
#include "plugins/admin/admin_replies.h"

namespace qarv::admin {

using qarv::plugin::HubRequest;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

int setSystemParamRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const SystemParam& p, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, admin_msg::SetSystemParam);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addInt("operatorIdle", p.operatorIdle) &&
               b.addInt("operSame", p.operSame) && b.addInt("heartTime", p.heartTime) &&
               b.addInt("fileStatus", p.fileStatus) && b.addText("fileIP", p.fileIP) &&
               b.addInt("filePort", p.filePort) && b.addInt("fileMode", p.fileMode) &&
               b.addText("fileUserName", p.fileUserName) && b.addText("filePassword", p.filePassword) &&
               b.addInt("statusPoll", p.statusPoll) && b.addInt("configPoll", p.configPoll) &&
               b.addInt("cycleNotifyTime", p.cycleNotifyTime) && b.addText("connUserName", p.connUserName) &&
               b.addText("connPassword", p.connPassword) && b.addInt("autoAddCpe", p.autoAddCpe) &&
               b.addInt("passStatus", p.passStatus) && b.addText("generalPassword", p.generalPassword) &&
               qarv::plugin::AddChangeSeq(b, p.modifySeq);
      },
      [&](ReplyFields& r, int& result) { return qarv::plugin::ReadSaveResult(r, result, who); });
}

}  // namespace qarv::admin
