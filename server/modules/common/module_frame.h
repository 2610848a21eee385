#pragma once
// The one road of a module request: find the message's handler, build the request, let the access
// check decide whether the operator may act, then run the handler. A refused request is answered as
// the message answers a failure, leaves an operation-log record (bounded, below) and changes nothing.
// Easy to get wrong: a connection's first packet may be the session packet that carries the
// session's secret; it is kept with the connection, never answered, and every request that follows
// acts for that session's operator only. A secret that names no session of the client's address ends
// the connection at once (only a request sent right behind it is still answered, refused); one that
// does admits it (wirelink_conn_admit), as does a granted request. A refused request ends its
// connection at once: nothing more is read of it (the rest of a request over several packets would
// otherwise hold a worker), and so does one refused for a text holding a zero byte, answered as well.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/access_rules.h"
#include "server/modules/common/module_request.h"

namespace qarv::modules {

// Failure reasons of refused requests (operation-log text ids; the refused message's name is the argument).
inline constexpr int kReasonNoSession = 65010;
inline constexpr int kReasonNoRight = 65011;
// The same for a record that stands for several refusals: the name, then their count.
inline constexpr int kReasonNoSessionCounted = 65030;
inline constexpr int kReasonNoRightCounted = 65031;
// A refusal for a right that names the rights that would have let it through (their ids, separated by
// blanks, as the second argument; the operation-log form shows them as the rights tree names them).
inline constexpr int kReasonNoNamedRight = 65032;
inline constexpr int kReasonNoNamedRightCounted = 65033;

// Refusals are logged per client address and reason (and live session, when the refused request has
// one) once a minute, with their count: a flood of refused requests costs one log line and one
// operation-log record a minute. Tests of single refusals set 0: every refusal is logged.
void setRefusalLogInterval(std::chrono::milliseconds interval);
// The same rule for refusals that a handler answers itself (a refused login): whether this one from
// `address` is logged; `count` then holds the refusals of the address and reason it stands for.
bool refusalToLog(const std::string& address, int reason, long& count);

struct ModuleInfo {
  int module;           // header byte 1
  const char* logTag;   // "ADMIN", "INVENTORY", ...
  int operLogModule;    // MODULEID of the module's operation-log records
};

using Handler = void (*)(const ModuleRequest&);

struct Route {
  int group;
  int command;
  const char* name;  // the message's name, as the log entries and the refusals name it
  Handler handler;
  bool change = false;  // answered only when the request wants a reply
};

// Runs the packet through the route of its group and command; packets without a route are ignored.
void runModuleRequest(const ModuleInfo& module, const Route* routes, size_t routeCount, wirelink_server* server,
                      wirelink_conn* conn, DbPool* pool, const unsigned char* packet, int length);
template <size_t N>
void runModuleRequest(const ModuleInfo& module, const Route (&routes)[N], wirelink_server* server,
                      wirelink_conn* conn, DbPool* pool, const unsigned char* packet, int length) {
  runModuleRequest(module, routes, N, server, conn, pool, packet, length);
}

// The access check by itself, for a request whose fields are set: true with req.actor filled when
// the operator may act; false when the request was refused (answered and logged as above) or the
// check could not be made (logged, and answered that the database failed). A handler that finds no
// database connection and sends nothing gets that answer too.
bool admitRequest(ModuleRequest& req, const AccessRule* rule);

// A request over several packets that announces or brings more than it can sensibly hold (`what`
// says how): logged (per address once a minute), answered as the message answers a refusal and its
// connection ended at once, so that nothing more of it is read or kept.
void refuseOversized(const ModuleRequest& req, const qarv::packet::LogContext& log, const std::string& what,
                     bool replyWanted);

// A handler's statement failed for the database: answered as the message answers a refusal, marked
// so that the client tells the operator that the server's database failed (as the access check does
// when it cannot be made). Always answered: the caller waits for the reply.
void answerDatabaseFailed(const ModuleRequest& req);

// A request that the access check let through but whose target the operator may not touch (an
// action the client never offers, such as deleting one's own account): rolls back what `conn` did,
// leaves the refusal's operation-log record (reason kReasonNoRight) and answers as a refusal of
// the message. `replyWanted`: the request's wish, read from its last packet for several packets.
// `right`: the one right the operator lacks for it, named in the answer; null when the refusal is
// for the record rather than for a right.
void refuseRequest(DbConnection* conn, const ModuleRequest& req, bool replyWanted, const char* right = nullptr);

}  // namespace qarv::modules
