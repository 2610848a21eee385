#pragma once
// What a task's row of a device deleted while the task held it says: failed, no CPE fault, this text.
// The inventory writes it when the device goes; the task stores leave such a row as it ended.
namespace qarv::modules {

inline constexpr char kDeviceDeletedFault[] = "the device was deleted";

}  // namespace qarv::modules
