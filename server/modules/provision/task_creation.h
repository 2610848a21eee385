#pragma once
// Deploy and backup tasks are made by several requests (the task, its template or software, its
// devices). Until the last of them is done a task is unfinished (its UNFINISHED column holds the
// server time its creation began): no CPE is sent its work, and one left unfinished for
// kUnfinishedTaskSeconds (its creation stopped half-way, as when the database went away between the
// requests) is deleted, so that nothing half-made stays behind as if made.
//
// Easy to get wrong: the stamps are the wall clock's, which may be set. A sweep that sees the wall
// clock move other than the steady clock since its last look (or a stamp ahead of the clock) starts
// the time of every unfinished task again: a step forward deletes no task between its creation's
// requests, a step back keeps none for ever.
#include "platform/datavault/datavault.h"

namespace provision {

constexpr long long kUnfinishedTaskSeconds = 120;

// A sweep's time: the wall clock's seconds (as the stamps) and the steady clock's milliseconds.
struct CreationClock {
  long long wallSeconds = 0;
  long long steadyMs = 0;
};
CreationClock creationClockNow();

// The task of `table` is made: 1 (also when it was made before); 0 failure, or it is not there (swept
// or deleted meanwhile), when `remove` deletes what was stored for it.
int finishTaskCreation(DbConnection* conn, const char* table, int id, int (*remove)(DbConnection* conn, int id));
// Deletes, with `remove` (its store's delete of a task and what it has), the tasks of `table` left
// unfinished for kUnfinishedTaskSeconds at `now`: how many; -1 on failure. A task whose creation is
// made meanwhile is not deleted.
int removeUnfinishedTasks(DbConnection* conn, const char* table, CreationClock now,
                          int (*remove)(DbConnection* conn, int id));

}  // namespace provision
