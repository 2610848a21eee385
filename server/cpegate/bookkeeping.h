#pragma once
// The endpoint's own bookkeeping, on a thread of its own: outcomes kept while the database failed are
// written once it is back, and the waits for TransferCompletes are aged by this program's steady
// clock, so that a step of the wall clock neither ends nor lengthens them.
#include "server/cpegate/worker_thread.h"

class CwmpEndpoint;

// How long a transfer the CPE accepted may stay unreported before it is sent again, counted while
// this program runs.
constexpr long long kTransferWaitSeconds = 24 * 3600;

void bookkeeping_thread(CwmpEndpoint& ep, WorkerThread& self);
