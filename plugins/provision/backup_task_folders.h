#pragma once
// The folders of the backup tasks whose files the module pushes to the logged-in operator (the task's
// receiver: the operator who chose its folder, whoever created it), as the pushed-file receiver asks
// for them: read from the hub and kept a few seconds, so that a task's many pushes do not each ask it
// (read again at once when asked to: a folder chosen since).
#include "plugins/host/plugin_context.h"
#include "plugins/provision/backup_receiver.h"

namespace qarv::provision {

namespace provision_gui {

// Reads hubHost, hubPort and loginName of the context when called (set at login, fixed after it).
BackupTaskFolders OperatorTaskFolders(const PluginContext& context);

}  // namespace provision_gui

}  // namespace qarv::provision
