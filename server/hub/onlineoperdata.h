#pragma once
// The logged-in operator sessions of t_onlineoperator: reading every row, deleting or ending one. Used by
// the hub's session purge and by the console's online-operator page, each with a connection of its
// own pool.
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

// One row of t_onlineoperator.
struct OnlineOperData {
  int ID = 0;
  std::string LOGINNAME;
  std::string SESSIONID;
  std::string LOGINIP;
  int LISTENPORT = 0;
  int CONNECTPORT = 0;
  int LOGINTIME = 0;
  int POLLTIME = 0;  // time of the last keep-alive, seconds
};

// Results of deleteOnlineOperData.
constexpr int kOnlineOperDeleted = 1;
constexpr int kOnlineOperNoConnection = 65001;
constexpr int kOnlineOperStatementFailed = 65005;

// Which rows to read: every one (the purge), or the sessions that an administrator has not ended
// (what the console lists; an ended row stays until its keep-alives stop and the purge takes it).
enum class OnlineRows { All, NotEnded };

// Appends one record per row, in the order the database gives them (the vector is not emptied).
// 1 also for an empty table; 0 for a null connection or a failed query.
int queryAllOnlineOperData(DbConnection* conn, std::vector<OnlineOperData>& rows, OnlineRows which = OnlineRows::All);

// Deletes the row with that ID and commits: kOnlineOperDeleted (also when no such row exists),
// kOnlineOperStatementFailed (rolled back) or kOnlineOperNoConnection.
int deleteOnlineOperData(DbConnection* conn, int id);

// Marks the session with that ID ended by an administrator and commits, with the results of
// deleteOnlineOperData. The row stays until its keep-alives stop and the purge takes it: its client
// learns at its next keep-alive that it was logged out, where a deleted row would only look like a
// lost session that it logs in again by itself.
int endOnlineOperData(DbConnection* conn, int id);
