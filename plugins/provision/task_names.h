#pragma once
// Names of the deploy-task codes of TaskData (type, status, result): a code is the index. The
// dialogs show language texts for them; these name the codes in the code.
#include <string>
#include <vector>

namespace qarv::provision {

extern const std::vector<std::string> TaskTypeNames;
extern const std::vector<std::string> TaskStatusNames;
extern const std::vector<std::string> TaskResultNames;

}  // namespace qarv::provision
