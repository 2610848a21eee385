#pragma once
// A running process told apart from any later one that takes its id: the id, its start time (clock
// ticks after boot, /proc/<pid>/stat field 22) and the boot's id. A name made with it names that very
// process for as long as the machine runs, and never one of a later boot.
#include <string>

namespace toolbelt {

// "<pid>.<start>.<boot id>" of the process `pid` as it runs now; "" when there is none.
std::string processIdentity(long pid);

}  // namespace toolbelt
