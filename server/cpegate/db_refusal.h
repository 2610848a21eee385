#pragma once
// Whether a failed statement was refused for the values it carried, which a retry sends again.

// True for the server's errors about a value (wrong string for the column's character set, too long,
// out of range, not a valid value, NULL where none may be); false for everything else (the server
// away, a lock, a deadlock, a missing table), which a retry or an administrator may cure.
bool db_refused_content(int errnum);
