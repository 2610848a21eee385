#include "plugins/provision/task_names.h"

namespace qarv::provision {

const std::vector<std::string> TaskTypeNames{"Deploy device config", "Deploy device software"};
const std::vector<std::string> TaskStatusNames{"WAIT_EXCUTE", "EXCUTING", "HANGING", "HANGED", "FINISH"};
const std::vector<std::string> TaskResultNames{"FAIL", "PART_SUCCESS", "SUCCESS"};

}  // namespace qarv::provision
