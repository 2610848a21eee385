#pragma once
// The times the hub found its database away. A session lives 4 heart times of its keep-alives, but
// while the database is away no keep-alive can write its POLLTIME: those seconds do not age a
// session, so the purge and the access check take the oldest live POLLTIME from here.
//
// Easy to get wrong: an outage still under way counts up to now (a keep-alive that comes in the second
// the database is back, before anyone noted it back, still finds its session), and an outage is taken
// from the last time the database was reached, not from when its loss was seen.
//   noteDatabaseReached(now);  // a statement went through
//   noteDatabaseAway(now);     // the server could not be reached
//   liveSinceAt(now, 4 * heartTime)  // the oldest POLLTIME of a live session
namespace qarv::modules {

// Times in seconds since 1970 (the clock POLLTIME is written in).
void noteDatabaseReached(long long now);
void noteDatabaseAway(long long now);
// The oldest POLLTIME that is live at `now` when a session lives `liveFor` seconds without a keep-alive,
// the database's outages left out of those seconds.
long long liveSinceAt(long long now, long long liveFor);
// Forgets every outage (tests).
void forgetDatabaseOutages();

}  // namespace qarv::modules
