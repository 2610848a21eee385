#pragma once
// What a monitor item reads from a CPE and what sample its answer gives, per item type: 0 CPU and
// 1 memory utilisation in percent, 2, 5, 8, 11 port states (1 up, 0 not), the others traffic counters.
//
// Easy to get wrong: the memory item names the free memory, but its sample is the used share, so the
// read asks for the total beside it; and DeviceInfo is the one object the shipped item file names that
// lies at the same place below either data model's root, so only its paths follow the CPE's root.
#include <optional>
#include <string>
#include <vector>

// The read's description ("Get CPU utilization"); null for an item type that is not read.
const char* monitorDescription(int itemType);

// The parameter names that one read of `objectName` asks a CPE of data model `root` for; empty when
// the object lies under the other data model's root and has no place under this one.
std::vector<std::string> monitorReadNames(const std::string& root, int itemType, const std::string& objectName);

// The sample of an answer (name, value pairs in `results`); none when the answer does not give one.
std::optional<std::string> monitorSampleData(int itemType, const std::vector<std::string>& results);
