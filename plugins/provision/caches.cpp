#include "plugins/provision/caches.h"

namespace qarv::provision {

namespace {
GTaskDeque* gTasks = nullptr;
GTemplateDeque* gTemplates = nullptr;
}  // namespace

GTaskDeque* GTaskDeque::getInstance() {
  if (!gTasks) gTasks = new GTaskDeque;
  return gTasks;
}

void GTaskDeque::releaseInstance() {
  delete gTasks;
  gTasks = nullptr;
}

GTemplateDeque* GTemplateDeque::getInstance() {
  if (!gTemplates) gTemplates = new GTemplateDeque;
  return gTemplates;
}

void GTemplateDeque::releaseInstance() {
  delete gTemplates;
  gTemplates = nullptr;
}

bool GTemplateDeque::isNameExist(const std::string& name) const {
  for (const auto& [id, t] : map_)
    if (t.name == name) return true;
  return false;
}

GSoftwareDeque* GSoftwareDeque::getInstance() {
  // Lives until the process ends.
  static GSoftwareDeque* instance = new GSoftwareDeque;
  return instance;
}

}  // namespace qarv::provision
