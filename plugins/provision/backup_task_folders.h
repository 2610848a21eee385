#pragma once
// The folders that the logged-in operator's backup tasks name, as the pushed-file receiver asks for
// them: read from the hub's task list (tasks whose creator is the operator) and kept a few seconds, so
// that a task's many pushes do not each ask the hub.
#include "plugins/host/plugin_context.h"
#include "plugins/provision/backup_receiver.h"

namespace qarv::provision {

namespace provision_gui {

// Reads hubHost, hubPort and loginName of the context when called (set at login, fixed after it).
BackupTaskFolders OperatorTaskFolders(const PluginContext& context);

}  // namespace provision_gui

}  // namespace qarv::provision
