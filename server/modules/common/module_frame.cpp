#include "server/modules/common/module_frame.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/toolbelt/logthrottle.h"

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/operator_session.h"
#include "platform/wirelink/packet_header.h"
#include "platform/wirelink/packet_writer.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/session_packet.h"

namespace qarv::modules {

namespace {

// Login names as long as the clients' request buffers carry.
constexpr int kLoginChars = 100;

enum class Verdict { Granted, NoSession, NoRight, Unchecked };

// What the request says about who acts.
struct Claim {
  bool named = false;
  std::string login;
  int sessionId = 0;    // SessionId, NamedSessionId
  std::string subject;  // PeerOwnData: the operator whose data is read
};

// Reads the claim from the first packet; false (logged) when its fields do not parse, which the
// handler would not have got past either.
bool readClaim(const ModuleRequest& req, Actor actor, Claim& claim) {
  qarv::packet::FieldReader r = req.reader();
  int total = 0, number = 0;
  switch (actor) {
    case Actor::Anyone:
    case Actor::Peer:
      return true;
    case Actor::PeerOwnData:
      return r.readNullOrBitText("Login name", claim.subject, kLoginChars);
    case Actor::Named:
      claim.named = true;
      return r.readNullOrBitText("Login operator", claim.login, kLoginChars);
    case Actor::NamedInPackets:
      claim.named = true;
      return r.readInt("Packet total", total) && r.readInt("Packet number", number) &&
             r.readNullOrBitText("Login operator", claim.login, kLoginChars);
    case Actor::SessionId:
      return r.readInt("Operator id", claim.sessionId);
    case Actor::NamedSessionId:
      claim.named = true;
      return r.readNullOrBitText("Login operator", claim.login, kLoginChars) && r.readInt("Operator id", claim.sessionId);
  }
  return false;
}

// The connection's session secret names the session; the request may only act for that session's
// operator. The client's address is checked as well, so a secret alone is not enough elsewhere.
Verdict decide(DbConnection* conn, const ModuleRequest& req, const AccessRule& rule, const Claim& claim,
               ActingOperator& actor) {
  const std::string address = req.peerAddress();
  Lookup found = findSessionBySecret(conn, qarv::packet::connectionSecret(req.conn), address, actor);
  if (found == Lookup::Failed) return Verdict::Unchecked;
  if (found == Lookup::None) return Verdict::NoSession;
  // Only the keep-alive of an ended session gets through, to learn that it was ended.
  if (actor.ended && rule.actor != Actor::SessionId) return Verdict::NoSession;
  if (claim.named && claim.login != actor.loginName) return Verdict::NoSession;
  switch (rule.actor) {
    case Actor::SessionId:
      return claim.sessionId == actor.sessionId ? Verdict::Granted : Verdict::NoSession;
    case Actor::NamedSessionId:
      if (claim.sessionId == actor.sessionId) return Verdict::Granted;  // one's own session
      break;
    case Actor::PeerOwnData:
      if (claim.subject == actor.loginName) return Verdict::Granted;
      break;
    default:
      break;
  }
  int count = 0;
  for (const char* right : rule.rights)
    if (right) ++count;
  if (count == 0) return Verdict::Granted;
  switch (holdsAnyRight(conn, actor.operatorId, rule.rights.data(), static_cast<int>(rule.rights.size()))) {
    case Lookup::Found:
      return Verdict::Granted;
    case Lookup::None:
      return Verdict::NoRight;
    case Lookup::Failed:
      break;
  }
  return Verdict::Unchecked;
}

// The rights any one of which would have let the request through, separated by blanks.
std::string rightsText(const AccessRule& rule) {
  std::string text;
  for (const char* right : rule.rights)
    if (right) text += (text.empty() ? "" : " ") + std::string(right);
  return text;
}

// Why a request is answered with its message's failure answer, as the reply's header says it (byte 4),
// so that the client can tell the operator why rather than report a failure.
enum class Because { Failure, Right, Database };

// `because` Right: refused for a right the operator lacks. `rights` (may be empty) names the rights
// that would have let it through, in a text after the fields of the message's failure answer: readers
// of that answer stop before it. Database: the database failed, nothing of the request was done.
void sendRefusal(const ModuleRequest& req, const AccessRule& rule, bool wanted, Because because,
                 const std::string& rights = {}) {
  const bool forRight = because == Because::Right;
  if (!wanted && rule.refusal != Refusal::IntsAlways) return;
  const bool named = forRight && !rights.empty();
  const int room = (rule.refusal == Refusal::Header ? qarv::packet::kHeaderSize : 100) +
                   (named ? static_cast<int>(rights.size()) + 8 : 0);
  qarv::packet::PacketWriter w(req.log, room);
  w.setReplyHeaderFor(req.packet);
  if (forRight) w.markRefusedForRight();
  if (because == Because::Database) w.markDatabaseFailed();
  if (rule.refusal != Refusal::Header) {
    if (!w.addInt("retcode", rule.code)) return;
    for (int i = 0; i < rule.zeroInts; ++i)
      if (!w.addInt("id", 0)) return;
  }
  if (named && !w.addString("Rights", rights)) return;
  w.sendTo(req.conn);
}

// The answer goes out at once and the connection ends with it: the further packets of a request over
// several packets are never read (a crowd announcing many would hold every worker waiting for them).
void answerRefusal(const ModuleRequest& req, const AccessRule& rule, bool wanted, Because because,
                   const std::string& rights = {}) {
  sendRefusal(req, rule, wanted, because, rights);
  wirelink_conn_end(req.conn);
}

const AccessRule* ruleOf(const ModuleRequest& req) {
  return req.packet && req.length > 3 ? findAccessRule(req.packet[1], req.packet[2], req.packet[3]) : nullptr;
}

// Refusals and closed connections come in floods from whoever reaches the hub: per address and reason
// one log line and one operation-log record a minute, each with the count it stands for. A live
// session's refusals count apart, per session: an operator's attempts stay on record one by one as
// long as it does not flood, and a flood costs no more than a record a minute a login.
toolbelt::LogThrottle& refusalLog() {
  static toolbelt::LogThrottle* log = new toolbelt::LogThrottle(std::chrono::minutes(1));
  return *log;
}

// The log keys of connections closed for their secret and of requests refused for their size (they
// leave a log line, no record).
constexpr int kUnknownSecretKey = 0;
constexpr int kOversizedKey = 1;
// How long a session packet whose secret names no session waits for the request behind it: a client
// writes the two at once, so only a crowd's lone session packets wait, and not for long.
constexpr int kFollowingRequestMs = 20;

// Whether this refusal is logged; `count`: the refusals it stands for. `sessionId` 0: no live session.
bool logThisRefusal(const std::string& address, int reason, int sessionId, long& count) {
  return refusalLog().pass(address + "|" + std::to_string(reason) + "|" + std::to_string(sessionId), &count);
}

// The operation-log record of a refusal: the refused message's name as description and reason, and when
// it stands for more than itself, how many refusals of the kind came from the address since the last one.
// A refusal for a right names the rights that would have let it through, when there are such.
void logRefusal(DbConnection* conn, const ModuleRequest& req, int reason, long count, const std::string& rights = {}) {
  const char* command = req.log.command ? req.log.command : "";
  const std::string counted = std::to_string(count);
  std::string text;
  if (reason == kReasonNoRight && !rights.empty())
    text = count > 1 ? GOperLog::textId(kReasonNoNamedRightCounted, {command, rights, counted})
                     : GOperLog::textId(kReasonNoNamedRight, {command, rights});
  else
    text = count > 1 ? GOperLog::textId(reason == kReasonNoSession ? kReasonNoSessionCounted : kReasonNoRightCounted,
                                        {command, counted})
                     : GOperLog::textId(reason, {command});
  writeOperLog(conn, req, text, false, text);
}

// The session packet opens a connection for a session of the address it comes from: any other secret
// ends the connection at once, so that made-up secrets cannot hold the hub's places. False when ended.
bool takeSessionOpening(const ModuleInfo& module, wirelink_conn* conn, DbPool* pool) {
  ModuleRequest opening;
  opening.conn = conn;
  const std::string address = opening.peerAddress();
  qarv::packet::LogContext log;
  log.tag = module.logTag;
  log.command = "Session";
  Lookup known = Lookup::Failed;
  {
    PooledConnection db(pool, log);
    if (db) {
      known = sessionOfSecret(db.get(), qarv::packet::connectionSecret(conn), address);
      db_rollback(db.get());  // the check only read
    }
  }
  if (known == Lookup::Found) {
    wirelink_conn_admit(conn);
    return true;
  }
  if (known == Lookup::Failed) return true;  // the requests are checked one by one
  wirelink_conn_end(conn);
  long count = 0;
  if (logThisRefusal(address, kUnknownSecretKey, 0, count))
    log.note("connection from %s closed: its secret names no session from there (%ld such since the last line).",
             address.c_str(), count);
  return false;
}

}  // namespace

void setRefusalLogInterval(std::chrono::milliseconds interval) { refusalLog().setInterval(interval); }

bool refusalToLog(const std::string& address, int reason, long& count) {
  return logThisRefusal(address, reason, 0, count);
}

bool admitRequest(ModuleRequest& req, const AccessRule* rule) {
  if (!rule) {
    req.log.note("refused: no access rule.");
    return false;
  }
  if (rule->actor == Actor::Anyone) return true;
  Claim claim;
  if (!readClaim(req, rule->actor, claim)) return false;
  // Without the database nothing can be checked nor done: the request is answered so, never left to
  // wait out its time-out (the pool's own line names the failure).
  PooledConnection db(req);
  if (!db) {
    answerRefusal(req, *rule, req.replyWanted(), Because::Database);
    return false;
  }
  ActingOperator actor;
  Verdict verdict = decide(db.get(), req, *rule, claim, actor);
  if (verdict == Verdict::Unchecked) {
    req.log.note("access check failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
    db.release();
    answerRefusal(req, *rule, req.replyWanted(), Because::Database);
    return false;
  }
  db_rollback(db.get());  // the check only read
  if (verdict == Verdict::Granted) {
    req.actor = actor;
    wirelink_conn_admit(req.conn);
    return true;
  }
  const std::string address = req.peerAddress();
  const int reason = verdict == Verdict::NoSession ? kReasonNoSession : kReasonNoRight;
  long count = 0;
  if (logThisRefusal(address, reason, actor.sessionId, count)) {
    if (verdict == Verdict::NoSession)
      req.log.note("refused: no live session of '%s' from %s with the connection's secret (%ld such since the last line).",
                   claim.named ? claim.login.c_str() : "*", address.c_str(), count);
    else
      req.log.note("refused: '%s' holds none of the rights %s (%ld such from %s since the last line).",
                   actor.loginName.c_str(), rightsText(*rule).c_str(), count, address.c_str());
    // The record names the operator that was claimed, or the session's when the request names none.
    ModuleRequest refused = req;
    refused.actor = actor;
    if (claim.named) refused.actor.loginName = claim.login;
    logRefusal(db.get(), refused, reason, count, verdict == Verdict::NoRight ? rightsText(*rule) : std::string());
  }
  db.release();
  const bool forRight = verdict == Verdict::NoRight;
  answerRefusal(req, *rule, req.replyWanted(), forRight ? Because::Right : Because::Failure,
                forRight ? rightsText(*rule) : std::string());
  return false;
}

void refuseOversized(const ModuleRequest& req, const qarv::packet::LogContext& log, const std::string& what,
                     bool replyWanted) {
  long count = 0;
  if (logThisRefusal(req.peerAddress(), kOversizedKey, req.actor.sessionId, count))
    log.note("refused: %s (%ld such from %s since the last line).", what.c_str(), count, req.peerAddress().c_str());
  if (const AccessRule* rule = ruleOf(req)) answerRefusal(req, *rule, replyWanted, Because::Failure);
  else wirelink_conn_end(req.conn);
}

void answerDatabaseFailed(const ModuleRequest& req) {
  if (const AccessRule* rule = ruleOf(req)) sendRefusal(req, *rule, true, Because::Database);
}

void refuseRequest(DbConnection* conn, const ModuleRequest& req, bool replyWanted, const char* right) {
  db_rollback(conn);
  long count = 0;
  const AccessRule* rule = ruleOf(req);
  // The right this record needs, named as the client names it to the operator.
  const std::string named = right ? std::string(right) : rule ? rightsText(*rule) : std::string("?");
  if (logThisRefusal(req.peerAddress(), kReasonNoRight, req.actor.sessionId, count)) {
    req.log.note("refused: '%s' does not hold the right %s for this record (%ld such since the last line).",
                 req.actor.loginName.c_str(), named.c_str(), count);
    logRefusal(conn, req, kReasonNoRight, count, named == "?" ? std::string() : named);
  }
  if (rule) sendRefusal(req, *rule, replyWanted, Because::Right, right ? right : "");
}

void runModuleRequest(const ModuleInfo& module, const Route* routes, size_t routeCount, wirelink_server* server,
                      wirelink_conn* conn, DbPool* pool, const unsigned char* packet, int length) {
  if (!packet || !conn || length < qarv::packet::kHeaderSize) return;
  if (qarv::packet::takeSessionPacket(conn, packet, length)) {  // kept for the requests that follow
    if (takeSessionOpening(module, conn, pool)) return;
    // Ended. The request a client sends right behind its session packet is still answered (refused):
    // the keep-alive of a session the hub purged learns so (4), and the client logs in again.
    unsigned char next[qarv::packet::kMaxPacket];
    const int n = wirelink_tcp_recv_server_data(server, conn->handle, next, kFollowingRequestMs);
    if (n >= qarv::packet::kHeaderSize && next[0] != qarv::packet::kSession && next[1] == packet[1])
      runModuleRequest(module, routes, routeCount, server, conn, pool, next, n);
    return;
  }
  for (size_t i = 0; i < routeCount; ++i) {
    const Route& r = routes[i];
    if (r.group != packet[2] || r.command != packet[3]) continue;
    ModuleRequest req;
    req.server = server;
    req.conn = conn;
    req.pool = pool;
    req.packet = packet;
    req.length = length;
    req.log.tag = module.logTag;
    req.log.command = r.name;
    req.changeRequest = r.change;
    req.operLogModule = module.operLogModule;
    const AccessRule* rule = findAccessRule(module.module, r.group, r.command);
    const long refusedTexts = qarv::packet::refusedTextsOfThisThread();
    const bool admitted = admitRequest(req, rule);
    const long sent = qarv::packet::packetsSentOfThisThread();
    const long refusedConnections = refusedConnectionsOfThisThread();
    if (admitted) r.handler(req);
    if (!rule) return;
    // A text with a zero byte ends the request where it is read, unanswered: the caller would wait out
    // its time-out for nothing.
    if (qarv::packet::refusedTextsOfThisThread() != refusedTexts) {
      answerRefusal(req, *rule, req.replyWanted(), Because::Failure);
      return;
    }
    // So does a handler that found no database connection: the answer says the database failed. A
    // request over several packets says in its last whether it wants a reply: the frame answers it
    // whatever it said, as it cannot tell.
    if (admitted && refusedConnectionsOfThisThread() != refusedConnections &&
        qarv::packet::packetsSentOfThisThread() == sent)
      sendRefusal(req, *rule, true, Because::Database);
    return;
  }
}

}  // namespace qarv::modules
