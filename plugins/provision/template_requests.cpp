#include "plugins/provision/template_requests.h"

#include "plugins/provision/provision_messages.h"

namespace qarv::provision {

using namespace provision_gui;

namespace {

const auto kAddConfigTemplate = message(1, 1, "AddConfigTemplate", 4096, 100);
const auto kModifyConfigTemplate = message(1, 2, "ModifyConfigTemplate", 4096, 100);
const auto kDeleteConfigTemplate = message(1, 3, "DeleteConfigTemplate", 4096, 100);
const auto kConfigTemplateList = message(1, 4, "ConfigTemplateList", 100, 4096);
const auto kConfigTemplateContent = message(1, 5, "ConfigTemplateContent", 100, 4096);
const auto kAddTemplateContent = message(1, 6, "AddTemplateContent", 4096, 100);
const auto kGetTaskConfigTemplate = message(1, 7, "GetTaskConfigTemplate", 100, 4096);

bool readTemplate(ReplyFields& r, DevTemplateData& t) {
  return r.readInt("id", t.id) && r.readString("Name", t.name, kReplyTextCapacity) && r.readInt("Type", t.type) &&
         r.readInt("CreateTime", t.createTime) && r.readString("Description", t.description, kReplyTextCapacity) &&
         r.readInt("ModifySeq", t.modifySeq);
}

int listTemplates(const std::string& hubHost, int hubPort, const std::function<void(const DevTemplateData&)>& keep) {
  HubRequest req(hubHost, hubPort, kConfigTemplateList);
  ListOptions options;
  options.label = "Parse Config Template";
  options.pauseMs = 1;
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    DevTemplateData t;
                    if (!readTemplate(r, t)) return false;
                    keep(t);
                    return true;
                  },
                  options);
}

// The reply of an add or a change: result, id and the module's time of the change.
qarv::plugin::SingleReplyFn changeReply(DevTemplateData& t) {
  return [&t](ReplyFields& r, int& result) {
    int id = 0, created = 0;
    if (!r.readInt("retcode", result) || !r.readInt("id", id) || !r.readInt("CreateTime", created)) return false;
    t.id = id;
    t.createTime = created;
    t.templateDir.clear();
    return true;
  };
}

}  // namespace

int addConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login, DevTemplateData& t) {
  HubRequest req(hubHost, hubPort, kAddConfigTemplate);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("Name", t.name, kTemplateNameBytes) &&
               b.addInt("Type", t.type) && b.addText("Desc", t.description, kTextBytes);
      },
      changeReply(t));
}

int addTemplateContentRequest(const std::string& hubHost, int hubPort, const std::string& login, int operation,
                              const std::string& path, int& templateId, int& modifySeq,
                              qarv::plugin::ChangedMeanwhile* who) {
  // The login travels in every fragment: refused here rather than after the first fragments went.
  if (login.size() > static_cast<std::size_t>(kLoginBytes)) return qarv::plugin::kRequestFailed;
  HubRequest req(hubHost, hubPort, kAddTemplateContent);
  const int id = templateId, seq = modifySeq;
  return req.upload(
      path,
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("nOperCode", operation) &&
               b.addInt("id", id) && qarv::plugin::AddChangeSeq(b, seq);
      },
      [&](ReplyFields& r, int& result) {
        if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
        if (result == qarv::plugin::kChangedMeanwhile) return true;
        int replied = 0, now = seq;
        if (!r.readInt("id", replied) || (r.remaining() > 0 && !r.readInt("ModifySeq", now))) return false;
        templateId = replied;
        modifySeq = now;
        return true;
      });
}

int modifyConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                DevTemplateData& t, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, kModifyConfigTemplate);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("id", t.id) && b.addInt("Type", t.type) &&
               b.addText("Desc", t.description, kTextBytes) && qarv::plugin::AddChangeSeq(b, t.modifySeq);
      },
      [&](ReplyFields& r, int& result) {
        if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
        if (result == qarv::plugin::kChangedMeanwhile) return true;
        int id = 0, created = 0, seq = 0;
        if (!r.readInt("id", id) || !r.readInt("CreateTime", created) || !r.readInt("ModifySeq", seq)) return false;
        t.id = id;
        t.createTime = created;
        t.modifySeq = seq;
        t.templateDir.clear();
        return true;
      });
}

int deleteConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                const std::vector<int>& ids) {
  return deleteIdsRequest(kDeleteConfigTemplate, hubHost, hubPort, login, ids);
}

int queryConfigTemplateListRequest(const std::string& hubHost, int hubPort, std::vector<DevTemplateData>& templates) {
  return listTemplates(hubHost, hubPort, [&](const DevTemplateData& t) { templates.push_back(t); });
}

int queryConfigTemplateMapRequest(const std::string& hubHost, int hubPort,
                                  std::map<std::string, DevTemplateData>& byName) {
  return listTemplates(hubHost, hubPort, [&](const DevTemplateData& t) { byName.emplace(t.name, t); });
}

int exportTemplateContentRequest(const std::string& hubHost, int hubPort, int templateId, std::string& content) {
  HubRequest req(hubHost, hubPort, kConfigTemplateContent);
  const std::size_t before = content.size();
  int total = -1;
  qarv::plugin::DownloadOptions options;
  options.announcedBytes = [&total] { return static_cast<long long>(total); };
  const int read = req.download(
      [&](RequestBody& b) { return b.addInt("id", templateId); },
      [&](ReplyFields& r) { return r.readInt("ContentLen", total); },
      [&](const unsigned char* data, int size) {
        content.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        return true;
      },
      options);
  return read == 1 && total >= 0 && content.size() - before == static_cast<std::size_t>(total) ? 1 : 0;
}

int queryTaskConfigTemplateRequest(const std::string& hubHost, int hubPort, int taskId, DevTemplateData& t) {
  HubRequest req(hubHost, hubPort, kGetTaskConfigTemplate);
  return req.record([&](RequestBody& b) { return b.addInt("taskId", taskId); },
                    [&](ReplyFields& r) {
                      int found = 0;
                      DevTemplateData read = t;
                      if (!r.readInt("retCode", found) || !readTemplate(r, read)) return false;
                      t = std::move(read);
                      return true;
                    });
}

}  // namespace qarv::provision
