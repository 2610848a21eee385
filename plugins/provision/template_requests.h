#pragma once
// Configuration templates at the provisioning module: add, change, delete, list (into the template
// or a map by name), upload and download of a template's file, and the template of a deploy task.
// Results as the module gives them (1 success, 0 failure), 0 for any local failure.
//
// Easy to get wrong: these run on worker threads, so they never touch the template cache; the
// form applies what they bring on the GUI thread.
#include <map>
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

// AddConfigTemplate: 1 added, kTemplateNameInUse (id 0) when another template holds the name, 0
// failure; id and createTime come back into `t` (templateDir emptied); the cache is the caller's to fill.
inline constexpr int kTemplateNameInUse = -1;
int addConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login, DevTemplateData& t);
// AddTemplateContent: the local file in 4050-byte fragments; operation 0 after an add, 1 after a
// modify. -1 when the file cannot be opened or measured. It carries `modifySeq`, the counter the
// template's own save returned (0 for one just added), and takes the one the module holds afterwards:
// kChangedMeanwhile, with who and when in `who`, when another operator changed the template since.
int addTemplateContentRequest(const std::string& hubHost, int hubPort, const std::string& login, int operation,
                              const std::string& path, int& templateId, int& modifySeq,
                              qarv::plugin::ChangedMeanwhile* who = nullptr);
// ModifyConfigTemplate (the name is not sent) with the change counter `t` was read with; `t` takes
// the module's reply. kChangedMeanwhile, with who and when in `who`, when another operator changed
// the template since: nothing is stored.
int modifyConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                DevTemplateData& t, qarv::plugin::ChangedMeanwhile* who = nullptr);
// DeleteConfigTemplate, 300 ids a packet; an empty list is 0 at once.
int deleteConfigTemplateRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                const std::vector<int>& ids);
// ConfigTemplateList, appended to `templates` in the module's order.
int queryConfigTemplateListRequest(const std::string& hubHost, int hubPort, std::vector<DevTemplateData>& templates);
// ConfigTemplateList into `byName` (a name already there keeps its record).
int queryConfigTemplateMapRequest(const std::string& hubHost, int hubPort,
                                  std::map<std::string, DevTemplateData>& byName);
// ConfigTemplateContent appended to `content`: 1 when the bytes appended equal the announced size.
int exportTemplateContentRequest(const std::string& hubHost, int hubPort, int templateId, std::string& content);
// GetTaskConfigTemplate: 1 and the task's template, or 0 with `t` unchanged.
int queryTaskConfigTemplateRequest(const std::string& hubHost, int hubPort, int taskId, DevTemplateData& t);

}  // namespace qarv::provision
