#pragma once
// The message by which the server-list editor tells the login form about a change: LParam points
// to two 32-bit ints, the server's number (from 1, as it was before the change) and the kind.

namespace qarv::serverlist {

inline constexpr unsigned WM_SERVER_LIST_CHANGED = 1224;
enum ServerListChange { kServerDeleted = 0, kServerChanged = 1, kServerAdded = 2 };

}  // namespace qarv::serverlist
