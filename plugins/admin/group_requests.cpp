#include "plugins/admin/group_requests.h"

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

constexpr int kRightIdBytes = 30;
constexpr int kGroupTextBytes = 256;
constexpr int kListPauseMs = 1;

int readRights(HubRequest& req, const qarv::plugin::BodyFn& body, const char* label, std::vector<std::string>& rights) {
  return req.list(
      body,
      [&](ReplyFields& r) {
        std::string id;
        if (!r.readText("Right id", id, kRightIdBytes)) return false;
        rights.push_back(std::move(id));
        return true;
      },
      listOf(label, kListPauseMs));
}

// The items of one setter, 50 a packet: count, number and the acting operator lead every packet.
template <class Item>
int sendRights(const qarv::plugin::HubMessage& message, const std::string& hubHost, int hubPort,
               const std::string& operatorName, const std::vector<Item>& items, int Item::*owner) {
  HubRequest req(hubHost, hubPort, message);
  ItemListOptions options;
  options.perPacket = admin_msg::kRightsPerPacket;
  return req.itemList(
      items.size(), [&](RequestBody& b) { return b.addText("Login operator", operatorName); },
      [&](RequestBody& b, std::size_t i) {
        return b.addInt("Owner id", items[i].*owner) && b.addText("Right id", items[i].rightId, kRightIdBytes);
      },
      readResult, options);
}

}  // namespace

int queryGroupAuthByNameRequest(const std::string& hubHost, int hubPort, const std::string& groupName,
                                std::vector<std::string>& rights) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryGroupAuthByName);
  return readRights(req, [&](RequestBody& b) { return b.addText("Group name", groupName); },
                    "Parse Operator Group Auth", rights);
}

int queryOperGroupAuthRequest(const std::string& hubHost, int hubPort, int groupId, std::vector<std::string>& rights) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOperGroupAuth);
  return readRights(req, [&](RequestBody& b) { return b.addInt("Group id", groupId); }, "Parse Operator Group Auth",
                    rights);
}

int queryAllOperGroupRequest(const std::string& hubHost, int hubPort, std::vector<OperGroupData>& groups) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryAllOperGroup);
  return req.list(
      nullptr,
      [&](ReplyFields& r) {
        OperGroupData g;
        if (!r.readInt("id", g.id) || !r.readText("Name", g.name, kGroupTextBytes) ||
            !r.readInt("Authority type", g.authorityType) ||
            !r.readText("Description", g.description, kGroupTextBytes) || !r.readInt("ModifySeq", g.modifySeq))
          return false;
        groups.push_back(std::move(g));
        return true;
      },
      listOf("Parse Operator Group", kListPauseMs));
}

int setOperatorAuthRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                           const std::vector<TOperAuthItem>& items) {
  return sendRights(admin_msg::SetOperatorAuth, hubHost, hubPort, operatorName, items, &TOperAuthItem::operatorId);
}

int setOperGroupAuthRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                            const std::vector<TGroupAuthItem>& items) {
  return sendRights(admin_msg::SetOperGroupAuth, hubHost, hubPort, operatorName, items, &TGroupAuthItem::groupId);
}

int addOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                        OperGroupData& group) {
  HubRequest req(hubHost, hubPort, admin_msg::AddOperGroup);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("Name", group.name) &&
               b.addInt("Authority type", group.authorityType) && b.addText("Description", group.description);
      },
      resultAndId(group.id));
}

int modifyOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                           OperGroupData& group, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, admin_msg::ModifyOperGroup);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addInt("id", group.id) &&
               b.addInt("Authority type", group.authorityType) && b.addText("Description", group.description) &&
               qarv::plugin::AddChangeSeq(b, group.modifySeq);
      },
      [&](ReplyFields& r, int& result) {
        if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
        return result == qarv::plugin::kChangedMeanwhile || r.readInt("id", group.id);
      });
}

int deleteOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int groupId) {
  HubRequest req(hubHost, hubPort, admin_msg::DeleteOperGroup);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", operatorName) && b.addInt("id", groupId); },
      readResult);
}

}  // namespace qarv::admin
