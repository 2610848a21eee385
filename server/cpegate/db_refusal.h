#pragma once
// Whether a failed statement was refused for the values it carried, which a retry sends again.

// True for the server's errors about a value (wrong string for the column's character set, too long,
// out of range, not a valid value, NULL where none may be); false for everything else (the server
// away, a lock, a deadlock, a missing table), which a retry or an administrator may cure.
bool db_refused_content(int errnum);

// True while the database is away or too busy to take a statement (no link, the link lost, the server
// ending, out of connections or room, a lock wait or deadlock, read-only): the same statement may go
// through later. False for a refusal of the statement itself (a constraint, a trigger's signal, a value,
// a missing table or row), which trying again would only repeat.
bool db_worth_retrying(int errnum);
