#pragma once
// The transfer password that conf/systemParam.ini [FILE] ships with. A tree staged without
// scripts/db.sh (which makes a password of its own) still holds it, and anyone who knows the
// product knows it: the depot and the console warn for as long as transfers are checked with it.
#include <string>

namespace filedepot {

// Whether `plain` is the factory password.
bool isFactoryPassword(const std::string& plain);
// Whether [FILE] of the settings file at `path` checks transfers (AuthMode not 0) with it.
bool usesFactoryPassword(const std::string& path);
// The warning shown and logged while it does.
constexpr const char* kFactoryPasswordWarning =
    "File transfers are checked with the shipped factory password; anyone who knows the product can "
    "download and upload files. Give [FILE] AuthPassword a password of its own (scripts/db.sh start makes one).";

}  // namespace filedepot
