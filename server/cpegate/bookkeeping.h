#pragma once
// The endpoint's own bookkeeping, on a thread of its own: outcomes kept while the database failed are
// written once it is back, and the waits for TransferCompletes are aged by this program's steady
// clock, so that a step of the wall clock neither ends nor lengthens them.
#include <functional>

#include "server/cpegate/kept_outcomes.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/worker_thread.h"

// How long a transfer the CPE accepted may stay unreported before it is sent again, counted while
// this program runs.
constexpr long long kTransferWaitSeconds = 24 * 3600;

// What the bookkeeping works on.
struct BookkeepingParts {
  std::function<DbPool*()> livePool;  // the endpoint's pool as it is now
  PendingWorkSource& work;
  KeptOutcomes& kept;
  int minuteMs = 60000;  // the length of its minute (tests shorten it)
};

void bookkeeping_thread(const BookkeepingParts& parts, WorkerThread& self);
