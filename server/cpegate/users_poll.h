#pragma once
// The CPE authentication users read now and then, besides the reads of requests: the head gate, which
// must not wait for the database, then knows them (to check the credentials of a large body once its
// first bytes came, and to challenge a stranger before its body is invited), and knows when the database
// is away.
#include <functional>
#include <vector>

#include "server/cpegate/ports.h"
#include "server/cpegate/refusal_policy.h"
#include "server/cpegate/remembered_users.h"
#include "server/cpegate/worker_thread.h"

// Milliseconds between the poll's reads (an outage is seen within about one), and while the database is
// away (its step).
inline constexpr int kUsersPollMs = 1000;
inline constexpr int kUsersPollAwayMs = 250;
// How long the users of a read are the head gate's to check against is refusal_policy.h's kUsersKnownMs.

// The users as stored now (on a connection of the pool), remembered for the next requests; null (the
// database noted away: while it is, every CPE without a session is answered 503 with Retry-After,
// alike) when they cannot be read.
CpeUsers read_cpe_users(DbPool* pool, RememberedUsers& remembered);
// Reads them while the thread runs (`livePool`: the endpoint's pool as it is now).
void users_poll_thread(const std::function<DbPool*()>& livePool, RememberedUsers& remembered, WorkerThread& self);
