#include "server/modules/common/access_rules.h"

namespace qarv::modules {

namespace {

using A = Actor;
using R = Refusal;

// The operator list and editor: opened with SYS_OM_OPER; any of its rights lets their reads through.
constexpr std::array<const char*, 6> kOperatorForm{"SYS_OM_OPER",     "SYS_OM_OPER_VIEW", "SYS_OM_OPER_ADD",
                                                   "SYS_OM_OPER_MOD", "SYS_OM_OPER_DEL",  "SYS_OM_OPER_FRESH"};

// (module, group, command) -> actor, right ids, refused answer. The right ids are those with which
// the operators' client gates the action that sends the message (named in the comment); where several
// client actions send one message, any of their rights lets it through. {} : a live session is enough.
constexpr AccessRule kRules[] = {
    // Administration (module 1).
    {1, 1, 1, A::Anyone, {}, R::Ints},                                           // UserLogin: login dialog
    {1, 1, 2, A::Named, {"SYS_OM_OPER_ADD"}, R::Ints, 0, 1},                     // AddOperator: operator list, Add
    {1, 1, 3, A::Peer, {}, R::Header},                                           // QueryAllOperatorName
    {1, 1, 4, A::Named, {"SYS_OM_OPER_MOD"}, R::Ints},                           // ModifyOperator: operator list, Modify
    {1, 1, 5, A::Named, {"SYS_OM_OPER_DEL"}, R::Ints},                           // DeleteOperator: operator list, Delete
    {1, 1, 7, A::Peer, kOperatorForm, R::Header},                                // QueryAllOperator: operator list
    {1, 1, 8, A::Named, {}, R::Ints},                                            // ModifyPassword: Modify Password menu item, which
                                                                                 // every operator has for the own password
    {1, 1, 9, A::Peer, {"SYS_OM_OL"}, R::Header},                                // QueryOnlineOperator: online operators
    {1, 1, 16, A::NamedSessionId, {"SYS_OM_OL_KICK"}, R::Ints},                  // DeleteOnlineOperator: online operators, Kick Out
                                                                                 // (the client's own logout needs none)
    {1, 1, 17, A::SessionId, {}, R::Ints, 4},                                    // KeepAlive: 4 makes the client log in again
    {1, 2, 1, A::Peer, kOperatorForm, R::Header},                                // QueryGroupAuthByName: operator editor
    {1, 2, 2, A::PeerOwnData, kOperatorForm, R::Header},                         // QueryOperatorAuth: operator list, Modify;
                                                                                 // the client's start-up reads its own
    {1, 2, 3, A::NamedInPackets, {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}, R::Ints},  // SetOperatorAuth: operator editor, rights page
    {1, 3, 1, A::Named, {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}, R::Ints, 0, 1},  // AddAccessList: operator editor, access lists
    {1, 3, 2, A::Named, {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}, R::Ints, 0, 1},  // ModifyAccessList: the same
    {1, 3, 3, A::Named, {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}, R::Ints},        // DeleteAccessList: the same
    {1, 3, 4, A::Peer, kOperatorForm, R::Header},                                // QueryAllAccessList: operator editor
    {1, 3, 5, A::Peer, kOperatorForm, R::Header},                                // QueryOperatorAccessList: operator editor
    {1, 3, 6, A::NamedInPackets, {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}, R::Ints},  // SetOperatorAccessList: the same
    {1, 4, 1, A::Peer, {}, R::Header},                                           // QueryAllOperGroup
    {1, 4, 2, A::Named, {"SYS_OM_GRP_ADD"}, R::Ints, 0, 1},                      // AddOperGroup: group list, Add
    {1, 4, 3, A::Named, {"SYS_OM_GRP_MOD"}, R::Ints, 0, 1},                      // ModifyOperGroup: group list, Modify
    {1, 4, 4, A::Named, {"SYS_OM_GRP_DEL"}, R::Ints},                            // DeleteOperGroup: group list, Delete
    {1, 5, 1, A::Peer, {}, R::Header},                                           // QueryDefaultAuthority
    {1, 5, 2, A::Peer, {}, R::Header},                                           // QueryOperGroupAuth
    {1, 5, 3, A::NamedInPackets, {"SYS_OM_GRP_ADD", "SYS_OM_GRP_MOD"}, R::Ints},  // SetOperGroupAuth: group editor
    {1, 6, 1, A::Peer, {"SYS_SM_CPE"}, R::Header},                               // QueryAllDeviceAuthUser: CPE users
    {1, 6, 2, A::Named, {"SYS_SM_CPE_ADD"}, R::Ints, 0, 1},                      // AddDeviceAuthUser: CPE users, Add
    {1, 6, 3, A::Named, {"SYS_SM_CPE_DEL"}, R::Ints},                            // DeleteDeviceAuthUser: CPE users, Delete
    {1, 6, 4, A::Named, {"SYS_SM_CPE_MOD"}, R::Ints},                            // ModifyDeviceAuthUser: CPE users, Modify
    {1, 6, 5, A::Peer, {"SYS_SM_CPE"}, R::Header},                               // QueryDeviceAuthUser: CPE users, Query
    {1, 6, 6, A::Peer, {}, R::Ints},                                             // CheckDeviceAuthUserName
    {1, 6, 7, A::Peer, {"SYS_SM_CPE"}, R::Ints},                                 // CountDeviceAuthUserDevices: CPE users, Add and Remove
    {1, 7, 1, A::Peer, {}, R::Header},                                           // QuerySystemParam: start-up, provisioning
                                                                                 // forms; passwords only with SYS_SM_PARA_OK
    {1, 7, 2, A::Named, {"SYS_SM_PARA_OK"}, R::Ints},                            // SetSystemParam: system parameters, OK
    {1, 8, 1, A::Peer, {"SYS_SM_OLOG"}, R::Header},                              // QueryOperLog: operation log
    {1, 8, 2, A::Peer, {"SYS_SM_OLOG"}, R::Ints},                                // QueryOperLogDetail: operation log

    // Inventory (module 2).
    {2, 1, 1, A::Named, {"DEV_ADD", "DEV_IMPORT"}, R::Ints, 0, 1},               // AddDevice: Add Device, Excel import
    {2, 1, 2, A::Named, {"DEV_DETAIL_MOD", "DEV_INFORM", "DEV_POLL", "DEV_ADOGRP"}, R::Ints},  // ModifyDevice: device
                                                                                 // detail, inform and poll intervals, add to group
    {2, 1, 3, A::NamedInPackets, {"DEV_DEL"}, R::Ints},                          // DeleteDevice: device list, Delete
    {2, 1, 5, A::Peer, {}, R::Header},                                           // QueryAllDevice
    {2, 1, 6, A::Peer, {"DEV_DATAM"}, R::Ints},                                  // QueryDeviceDataModel: data model
    {2, 1, 7, A::Peer, {"DEV_DETAIL", "DEV_DETAIL_VIEW", "DEV_DETAIL_MOD"}, R::Ints},  // QueryDeviceTimes: device detail
    {2, 2, 1, A::Named, {"DEV_GRP_ADD"}, R::Ints, 0, 1},                         // AddDeviceGroup: group tree, Add
    {2, 2, 2, A::Named, {"DEV_GRP_MOD"}, R::Ints},                               // ModifyDeviceGroup: group tree, Modify
    {2, 2, 3, A::Named, {"DEV_GRP_DEL"}, R::Ints},                               // DeleteDeviceGroup: group tree, Delete
    {2, 2, 4, A::Peer, {}, R::Header},                                           // QueryAllDeviceGroup
    {2, 3, 1, A::Named, {"DEV_TYPE_ADD"}, R::Ints},                              // AddDeviceType: device types, Add
    {2, 3, 2, A::Peer, {}, R::Header},                                           // QueryAllDeviceType
    {2, 3, 3, A::Named, {"DEV_TYPE_DEL"}, R::Ints},                              // DeleteDeviceType: device types, Delete
    {2, 3, 4, A::Named, {"DEV_TYPE_MOD"}, R::Ints},                              // ModifyDeviceType: device types, Modify
    {2, 4, 1, A::Peer, {}, R::Header},                                           // QueryInteractionNotes
    {2, 5, 1, A::Named, {"DEV_DIAG"}, R::Ints, 0, 1},                            // StartIPPing: device diagnosis
    {2, 5, 3, A::Peer, {"DEV_DIAG"}, R::Ints},                                   // StopIPPing: device diagnosis
    {2, 6, 1, A::Named, {}, R::Ints, 0, 1},                                      // AddRpcOperator: data model, Reboot,
                                                                                 // Factory Reset; the handler asks for
                                                                                 // its method's own right before all
                                                                                 // else, and its refusal names it
    {2, 6, 3, A::Named, {"DEV_DATAM", "DEV_REBOOT", "DEV_RESET"}, R::Ints},      // DeleteRpcOperator: the same

    // Provisioning (module 3).
    {3, 1, 1, A::Named, {"CFG_TEMP_ADD"}, R::Ints, 0, 2},                        // AddConfigTemplate: template library, Add
                                                                                 // (its failure: id and CreateTime 0)
    {3, 1, 2, A::Named, {"CFG_TEMP_MOD"}, R::Ints},                              // ModifyConfigTemplate: template library, Modify
    {3, 1, 3, A::NamedInPackets, {"CFG_TEMP_DEL"}, R::Ints},                     // DeleteConfigTemplate: template library, Delete
    {3, 1, 4, A::Peer, {}, R::Header},                                           // ConfigTemplateList
    {3, 1, 5, A::Peer, {}, R::Header},                                           // ConfigTemplateContent
    {3, 1, 6, A::NamedInPackets, {"CFG_TEMP_ADD", "CFG_TEMP_MOD"}, R::IntsAlways},     // AddTemplateContent: template Add, Modify
    {3, 1, 7, A::Peer, {}, R::Header},                                           // GetTaskConfigTemplate
    {3, 2, 1, A::Peer, {"CFG_DPCFG", "CFG_DPSOFT", "CFG_TEMP_DP", "CFG_SOFT_DP", "CFG_DEPLOY"}, R::Ints, 0, 1},  // AddTask:
                                                                                 // sent by no form; the deploy rights
    {3, 2, 2, A::NamedInPackets, {"CFG_DPSOFT", "CFG_SOFT_DP", "CFG_DEPLOY", "CFG_DEPLOY_MOD"}, R::Ints},  // AddTaskDevices:
                                                                                 // software deploy form (opened from the menu, the
                                                                                 // library's Deploy, the deploy task list), deploy
                                                                                 // task Modify
    {3, 2, 3, A::Peer, {}, R::Header},                                           // TaskList
    {3, 2, 4, A::Named, {"CFG_DEPLOY_EXE", "CFG_DEPLOY_HANG", "CFG_DEPLOY_RESUME", "CFG_DEPLOY_MOD"}, R::Ints},  // ModifyTask:
                                                                                 // deploy tasks, Execute, Hang Up, Resume, Modify
    {3, 2, 5, A::NamedInPackets, {"CFG_DEPLOY_DEL", "CFG_DPSOFT", "CFG_SOFT_DP", "CFG_DEPLOY"}, R::Ints},  // DeleteTask: deploy
                                                                                 // tasks, Delete; the software deploy form takes
                                                                                 // back a task it could not complete
    {3, 2, 6, A::Peer, {}, R::Header},                                           // QueryDeployTaskDevices
    {3, 2, 7, A::Named, {"CFG_DEPLOY_MOD"}, R::Ints},                            // DeleteDeployTaskDevices: deploy tasks, Modify
    {3, 2, 8, A::Peer, {"DEV_DEL"}, R::Header},                                  // QueryTasksHoldingDevices: device list,
                                                                                 // Delete (the question names the tasks)
    {3, 3, 1, A::Named, {"CFG_DPCFG", "CFG_TEMP_DP", "CFG_DEPLOY"}, R::Ints, 0, 1},  // AddConfigTask: configuration deploy
                                                                                 // wizard (the menu, the library's Deploy, the
                                                                                 // deploy task list)
    {3, 4, 1, A::Named, {"CFG_BACK_ADD"}, R::Ints, 0, 1},                        // AddBackupDeviceTask: backup tasks, Add
    {3, 4, 2, A::Peer, {}, R::Header},                                           // QueryBackupDeviceTask
    {3, 4, 3, A::Peer, {}, R::Header},                                           // QueryAllBackupDeviceTask
    {3, 4, 4, A::Named, {"CFG_BACK_DEL", "CFG_BACK_ADD", "CFG_BACK_MOD"}, R::Ints},  // DeleteBackupDeviceTask: backup tasks,
                                                                                 // Delete; Add and Modify take back a task whose
                                                                                 // devices could not be stored
    {3, 4, 6, A::NamedInPackets, {"CFG_BACK_ADD", "CFG_BACK_MOD"}, R::Ints},     // AddBackupTaskDevices: Add, Modify
    {3, 4, 7, A::Named, {"CFG_BACK_MOD"}, R::Ints},                              // ModifyBackupDeviceTask: backup tasks, Modify
    {3, 4, 8, A::Peer, {}, R::Header},                                           // QueryBackupTaskDevices
    {3, 4, 9, A::Named, {"CFG_BACK_MOD"}, R::Ints},                              // DeleteBackupTaskDevices: backup tasks, Modify
    {3, 4, 10, A::Peer, {}, R::Header},                                          // QueryBackupReceiverFolders: the session's own
    {3, 5, 1, A::Named, {"CFG_SOFT_ADD"}, R::IntsAlways, 0, 1},                        // AddSoftware: software library, Add
    {3, 5, 2, A::NamedInPackets, {"CFG_SOFT_ADD", "CFG_SOFT_MOD"}, R::IntsAlways},     // AddSoftwareContent: Add, Modify
    {3, 5, 3, A::Named, {"CFG_SOFT_MOD"}, R::Ints},                              // ModifySoftware: software library, Modify
    {3, 5, 4, A::NamedInPackets, {"CFG_SOFT_DEL", "CFG_SOFT_ADD"}, R::Ints},     // DeleteSoftware: Delete; Add takes back a failed add
    {3, 5, 5, A::Peer, {}, R::Header},                                           // SoftwareList
    {3, 5, 6, A::Peer, {"CFG_SOFT_EX"}, R::Header},                              // SoftwareExport: software library, Export
    {3, 5, 7, A::Peer, {}, R::Header},                                           // GetTaskSoftware
    {3, 6, 1, A::Named, {"CFG_DPSOFT", "CFG_SOFT_DP", "CFG_DEPLOY"}, R::Ints, 0, 1},  // AddDeploySoftTask: software deploy form
    {3, 6, 2, A::Named, {"CFG_DPSOFT", "CFG_SOFT_DP", "CFG_DEPLOY"}, R::Ints},   // AddDeployTaskSoftware: the same
    {3, 6, 3, A::Named, {"CFG_DEPLOY_MOD"}, R::Ints},                            // ModifyDeployTaskSoftware: deploy tasks, Modify

    // Telemetry (module 5): the monitor-information forms.
    {5, 1, 1, A::Named, {"PERF_MONI"}, R::Ints},                                 // AddDataStatDevice
    {5, 1, 2, A::Named, {"PERF_MONI"}, R::Ints},                                 // ModifyDataStatDevice
    {5, 1, 3, A::Named, {"PERF_MONI"}, R::Ints},                                 // ModifyDataStatDevicePollInterval
    {5, 1, 4, A::Peer, {}, R::Header},                                           // QueryDataStatDevice
    {5, 1, 5, A::Peer, {}, R::Ints},                                             // QueryDataStatDeviceLastTime
    {5, 1, 6, A::Peer, {}, R::Header},                                           // QueryAllDataStatDevice
    {5, 1, 7, A::Peer, {}, R::Ints},                                             // VerifyDataStatDeviceExist
    {5, 1, 8, A::Named, {"PERF_MONI"}, R::Ints},                                 // DeleteDataStatDevice
    {5, 1, 9, A::Named, {"PERF_MONI"}, R::Ints, 0, 1},                           // AddDataStatItemObject
    {5, 1, 16, A::Peer, {}, R::Ints},                                            // VerifyDataStatItemObjectExist
    {5, 1, 17, A::Peer, {"PERF_MONI"}, R::Ints, 0, 1},                           // AddDataStatResult
    {5, 1, 18, A::Peer, {}, R::Header},                                          // QueryLastUpdateDataResult
    {5, 1, 19, A::Peer, {}, R::Header},                                          // QueryPortDataResult
};

}  // namespace

std::span<const AccessRule> accessRules() { return kRules; }

const AccessRule* findAccessRule(int module, int group, int command) {
  for (const AccessRule& r : kRules)
    if (r.module == module && r.group == group && r.command == command) return &r;
  return nullptr;
}

}  // namespace qarv::modules
