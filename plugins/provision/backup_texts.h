#pragma once
// The texts the backup task dialogs build for the module: the query condition, the stored form of
// the backup folder and the delay.
//
// Easy to get wrong: the module reads the condition as NAME='<literal>' AND TYPE=<n> and refuses a
// literal whose ' or \ is not doubled; it refuses a stored folder piece that holds "/", so every
// "/" of the folder becomes "|".
#include <cstddef>
#include <string>

namespace qarv::provision {

// The longest condition the module reads.
constexpr std::size_t kBackupConditionBytes = 199;

// NAME='<name>' AND TYPE=<type>, every ' and \ of the name doubled; TYPE=<type> for an empty name.
std::string BackupQueryCondition(const std::string& name, int type);

// The folder as it travels and is stored: every "/" turned into "|" ("/srv/bk" gives "|srv|bk").
std::string SplitPathPieces(const std::string& path);
// The stored folder as the operator sees it again: every "|" turned into "/".
std::string ShowPathPieces(const std::string& stored);

// A delay of minutes as the dialogs show it: whole days when it divides by 1440 (unit 1), else
// minutes (unit 0).
void DelayInUnits(int minutes, int& count, int& unit);

}  // namespace qarv::provision
