#pragma once
// The date-time text of a login (status bar and context): the system's short date, a blank,
// the system's long time.
#include <string>

std::string LoginTimeText();
