#include "plugins/admin/access_list_requests.h"

#include "plugins/admin/admin_messages.h"
#include "plugins/admin/admin_replies.h"

namespace qarv::admin {

using qarv::plugin::HubRequest;
using qarv::plugin::ItemListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;
using admin_replies::listOf;
using admin_replies::readResult;
using admin_replies::resultAndId;

namespace {

constexpr int kTextBytes = 256;
constexpr int kListPauseMs = 1;

}  // namespace

int addAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, AccessList& list) {
  HubRequest req(hubHost, hubPort, admin_msg::AddAccessList);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("Name", list.name) &&
               b.addText("Start IP", list.startIp) && b.addText("End IP", list.endIp) && b.addInt("Type", list.type) &&
               b.addText("Description", list.description);
      },
      resultAndId(list.id));
}

int modifyAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                            AccessList& list, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, admin_msg::ModifyAccessList);
  // The name goes before the id here, unlike the record's order.
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("Name", list.name) && b.addInt("id", list.id) &&
               b.addText("Start IP", list.startIp) && b.addText("End IP", list.endIp) && b.addInt("Type", list.type) &&
               b.addText("Description", list.description) && qarv::plugin::AddChangeSeq(b, list.modifySeq);
      },
      [&](ReplyFields& r, int& result) {
        if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
        return result == qarv::plugin::kChangedMeanwhile || r.readInt("id", list.id);
      });
}

int deleteAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int listId,
                            const std::string& listName) {
  HubRequest req(hubHost, hubPort, admin_msg::DeleteAccessList);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("Name", listName) && b.addInt("id", listId);
      },
      readResult);
}

int queryAllAccessListRequest(const std::string& hubHost, int hubPort, std::vector<AccessList>& lists) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryAllAccessList);
  return req.list(
      nullptr,
      [&](ReplyFields& r) {
        AccessList l;
        if (!r.readInt("id", l.id) || !r.readText("Name", l.name, kTextBytes) ||
            !r.readText("Start IP", l.startIp, kTextBytes) || !r.readText("End IP", l.endIp, kTextBytes) ||
            !r.readInt("Type", l.type) || !r.readText("Description", l.description, kTextBytes) ||
            !r.readInt("ModifySeq", l.modifySeq))
          return false;
        lists.push_back(std::move(l));
        return true;
      },
      listOf("Parse Access List", kListPauseMs));
}

int queryOperatorAccessListRequest(const std::string& hubHost, int hubPort, int operatorId, std::vector<int>& listIds) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOperatorAccessList);
  return req.list([&](RequestBody& b) { return b.addInt("Operator id", operatorId); },
                  [&](ReplyFields& r) {
                    int id = 0;
                    if (!r.readInt("List id", id)) return false;
                    listIds.push_back(id);
                    return true;
                  },
                  listOf("Parse Operator Access List", kListPauseMs));
}

int setOperatorAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                                 int operatorId, const std::vector<int>& listIds) {
  HubRequest req(hubHost, hubPort, admin_msg::SetOperatorAccessList);
  ItemListOptions options;
  options.perPacket = admin_msg::kAccessListsPerPacket;
  options.sendEmptyPacket = true;
  return req.itemList(
      listIds.size(),
      [&](RequestBody& b) { return b.addText("Login operator", operatorName) && b.addInt("Operator id", operatorId); },
      [&](RequestBody& b, std::size_t i) { return b.addInt("List id", listIds[i]); }, readResult, options);
}

}  // namespace qarv::admin
