#include "plugins/admin/operlog_requests.h"

#include "plugins/admin/admin_messages.h"
#include "plugins/admin/operlog_texts.h"

namespace qarv::admin {

using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {
constexpr int kRowTextBytes = 256;
constexpr int kFailReasonBytes = 512;
constexpr int kListPauseMs = 1;
}  // namespace

int queryOperLogRequest(const std::string& hubHost, int hubPort, std::vector<OperLog>& rows,
                        const std::string& selectText) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOperLog);
  ListOptions options;
  options.label = "Parse Operation Log Information";
  options.pauseMs = kListPauseMs;
  return req.list([&](RequestBody& b) { return b.addText("Select", selectText); },
                  [&](ReplyFields& r) {
                    OperLog row;
                    std::string stored;
                    if (!r.readInt("ID", row.ID) || !r.readText("OPERATOR", row.OPERATOR, kRowTextBytes) ||
                        !r.readText("IPADDRESS", row.IPADDRESS, kRowTextBytes) ||
                        !r.readInt("MODULEID", row.MODULEID) || !r.readInt("OPERTIME", row.OPERTIME) ||
                        !r.readText("OPERDESC", stored, kRowTextBytes) || !r.readInt("RESULT", row.RESULT))
                      return false;
                    row.OPERDESC = formatOperLogRow(stored);
                    rows.push_back(std::move(row));
                    return true;
                  },
                  options);
}

int queryOperLogDetailRequest(const std::string& hubHost, int hubPort, int id, const std::string& tableName,
                              std::string& failReason) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOperLogDetail);
  return req.exchange(
      [&](RequestBody& b) { return b.addInt("ID", id) && b.addText("Table name", tableName); },
      [&](ReplyFields& r, int& result) {
        std::string stored;
        if (!r.readInt("retcode", result) || !r.readText("FAILREASON", stored, kFailReasonBytes)) return false;
        failReason = formatOperLogRow(stored);
        return true;
      });
}

}  // namespace qarv::admin
