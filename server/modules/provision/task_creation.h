#pragma once
// Deploy and backup tasks are made by several requests (the task, its template or software, its
// devices). Until the last of them is done a task is unfinished (its UNFINISHED column holds the
// server time its creation began): no CPE is sent its work, and one left unfinished for
// kUnfinishedTaskSeconds (its creation stopped half-way, as when the database went away between the
// requests) is deleted, so that nothing half-made stays behind as if made.
#include "platform/datavault/datavault.h"

namespace provision {

constexpr long long kUnfinishedTaskSeconds = 120;

// The task of `table` is made: 1 (also when it was made before, or is not there); 0 failure.
int finishTaskCreation(DbConnection* conn, const char* table, int id);
// Deletes, with `remove` (its store's delete of a task and what it has), the tasks of `table` left
// unfinished since before `before` (server time): how many; -1 on failure.
int removeUnfinishedTasks(DbConnection* conn, const char* table, long long before,
                          int (*remove)(DbConnection* conn, int id));

}  // namespace provision
