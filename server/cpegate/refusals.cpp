#include "server/cpegate/refusals.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/inventory_keys.h"
#include "server/modules/common/module_request.h"
#include "server/modules/common/oplog/oplog.h"

namespace cpegate {

using qarv::modules::PooledConnection;

namespace {

constexpr int kCheckText = 60601;         // "Check the management server credentials of CPE %s"
constexpr int kCheckUnnamedText = 63477;  // the same of a request that named no device
constexpr int kNameText = 63491;          // "Check the credentials CPEs send for CPE authentication user %s"
constexpr int kNameFailuresText = 63492;  // "%s failed checks from %s addresses in a minute ..."

// Whether the device's proof from an address is to be written now: a proof `renewed` in the book is
// written at once the first time since the start, else once proofWriteEveryMs passed since the last
// write (a later proof writes what waited). A CPE behind a pool of NAT addresses (or a benchmark's)
// costs no write a session.
bool proofWriteDue(const std::string& pair, bool renewed, int64_t nowMs) {
  struct Written {
    int64_t atMs = 0;
    bool waiting = false;
  };
  static std::mutex mutex;
  static toolbelt::BoundedMap<std::string, Written> written(kRefusalPolicy.provedTotal);
  std::lock_guard lock(mutex);
  Written* w = written.find(pair);
  if (!w) {
    if (!renewed) return false;
    written.obtain(pair) = Written{nowMs, false};
    return true;
  }
  written.touch(pair);
  w->waiting = w->waiting || renewed;
  if (!w->waiting || nowMs - w->atMs < kRefusalPolicy.proofWriteEveryMs) return false;
  *w = Written{nowMs, false};
  return true;
}
struct ReasonTexts {
  int own;
  int counted;  // "... (%s such refusals from %s addresses since the last record)."
  const char* name;
};
ReasonTexts textsOf(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::WrongCredentials: return {65009, 63480, "credentials that match no pair"};
    case RefusalReason::NoCredentials: return {63470, 63481, "no credentials after the challenge"};
    case RefusalReason::OtherScheme: return {63471, 63482, "Basic credentials where Digest is asked"};
    case RefusalReason::Unproven: return {63472, 63483, "a request before a proven Inform"};
    case RefusalReason::BoundToAnotherUser: return {65052, 63484, "the pair of another user than the device's"};
    case RefusalReason::Withheld: return {63479, 63485, "credentials not checked after too many failures"};
  }
  return {65009, 63480, "refused"};
}

// The row and the line of a refusal the book records. An own row names the peer; a counted one the
// address (as counted: an IPv6 peer's /64) of the refusal that brought it, with how many refusals and
// addresses it stands for.
void record(DbConnection* conn, const std::string& peer, const std::string& deviceKey, RefusalReason reason,
            const RefusalVerdict& v, const std::string& detail = std::string()) {
  const std::string address = v.own ? peer : toolbelt::countedAddress(peer);
  const std::string device = deviceKey.empty() ? std::string("(none named)") : deviceKey;
  if (!v.own && v.count > 1)
    qarv_log(4, 7, "CWMPD", "CPE %s from %s refused: %s (%ld such from %ld addresses since the last line)",
             device.c_str(), address.c_str(), refusalReasonName(reason), v.count, v.addresses);
  else
    qarv_log(4, 7, "CWMPD", "CPE %s from %s refused: %s", device.c_str(), address.c_str(), refusalReasonName(reason));
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = address;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = refusalDescription(deviceKey);
  log.RESULT = 0;
  log.FAILREASON = refusalReasonText(reason, v, detail);
  log.addOperLog(conn);  // a lost row changes nothing of the refusal
}

void recordOn(DbPool* pool, DbConnection* conn, const std::string& peer, const std::string& deviceKey,
              RefusalReason reason, const RefusalVerdict& v, const std::string& detail) {
  if (!v.record) return;
  if (conn) return record(conn, peer, deviceKey, reason, v, detail);
  PooledConnection db(pool);
  if (db) record(db.get(), peer, deviceKey, reason, v, detail);
}

}  // namespace

RefusalBook& cpeRefusals() {
  static RefusalBook* book = new RefusalBook;  // never destroyed: connections may close while the process exits
  return *book;
}

void refuse_cpe(DbPool* pool, const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                DbConnection* conn, const std::string& detail) {
  const RefusalVerdict v = cpeRefusals().rows().refused(peer, deviceKey, reason, toolbelt::steadyMs());
  recordOn(pool, conn, peer, deviceKey, reason, v, detail);
}

void answer_withheld(DbPool* pool, httpd_conn_t* conn, const std::string& peer, const std::string& deviceKey,
                     int64_t retryAfterMs) {
  send_withheld(conn, retryAfterMs);
  refuse_cpe(pool, peer, deviceKey, RefusalReason::Withheld);
}

void send_withheld(httpd_conn_t* conn, int64_t retryAfterMs) {
  const int64_t seconds = std::clamp<int64_t>((retryAfterMs + 999) / 1000, 1, kWithheldRetryMostSeconds);
  httpd_set_header(conn, "Retry-After", std::to_string(seconds).c_str());
  sendStatusAndClose(conn, 503, "Service Unavailable");
}

void answer_unchecked(httpd_conn_t* conn) {
  httpd_set_header(conn, "Retry-After", std::to_string(kUncheckedRetrySeconds).c_str());
  sendStatusAndClose(conn, 503, "Service Unavailable");
}

void note_unanswered_challenge(const std::string& peer, const std::string& deviceKey) {
  cpeRefusals().rows().unanswered(peer, deviceKey, toolbelt::steadyMs());
}

void note_proof(DbConnection* conn, const std::string& peer, const std::string& deviceKey, int userId) {
  if (deviceKey.empty() || peer.empty()) return;
  inventoryKeys().proved(deviceKey);
  const int64_t nowMs = toolbelt::steadyMs();
  const bool renewed = cpeRefusals().proved(peer, deviceKey, userId, nowMs, kRefusalPolicy.proofRefreshMs);
  const std::string address = toolbelt::countedAddress(peer);
  if (!conn || !proofWriteDue(address + '\n' + deviceKey, renewed, nowMs)) return;
  keep_proof(conn, address, deviceKey, userId, time(nullptr));
}

bool keep_proof(DbConnection* conn, const std::string& address, const std::string& deviceKey, int userId,
                long long now) {
  // A lost row costs the device its place after a restart only. A device keeps a row for each of the
  // few addresses it proved from lately; a new address takes the place of the oldest only once that
  // one has not been proved from for a few days: a holder of the fleet's pair proving stored devices
  // from its addresses does not take their places after a restart, and a CPE that moved keeps both.
  if (db_query_bind(conn, "SELECT ADDRESS, PROVEDTIME FROM t_cpe_proof WHERE DEVICEKEY = ? ORDER BY PROVEDTIME",
                    deviceKey) != 0)
    return false;
  size_t rows = 0;
  bool own = false;
  std::string oldest;
  long long oldestAt = 0;
  while (db_move_next_row(conn) == 0) {
    const std::string at = db_field_text(conn, 1);
    if (rows++ == 0) {
      oldest = at;
      oldestAt = db_field_int64(conn, 2);
    }
    own = own || at == address;
  }
  db_release_result(conn);
  int rc = 0;
  if (own)
    rc = db_exec_bind(conn, "UPDATE t_cpe_proof SET PROVEDTIME = ?, USERID = ? WHERE DEVICEKEY = ? AND ADDRESS = ?", now,
                      static_cast<long long>(userId), deviceKey, address);
  else if (rows < kRefusalPolicy.proofAddressesKept)
    rc = db_exec_bind(conn, "INSERT IGNORE INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES (?, ?, ?, ?)",
                      deviceKey, address, now, static_cast<long long>(userId));
  else if (oldestAt < now - kRefusalPolicy.proofMovesAfterMs / 1000)
    rc = db_exec_bind(conn,
                      "UPDATE t_cpe_proof SET ADDRESS = ?, PROVEDTIME = ?, USERID = ? WHERE DEVICEKEY = ? AND ADDRESS = ?",
                      address, now, static_cast<long long>(userId), deviceKey, oldest);
  else
    return false;
  if (rc != 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return false;
  }
  return true;
}

void load_remembered_proofs(DbPool* pool) {
  load_remembered_proofs(pool, cpeRefusals(), toolbelt::steadyMs(), time(nullptr));
}

void load_remembered_proofs(DbPool* pool, RefusalBook& book, int64_t steadyNowMs, long long now) {
  PooledConnection db(pool);
  if (!db) return;
  const long long since = now - kRefusalPolicy.provedPairMs / 1000;
  // The newest the book holds, oldest first: the order in which they give way.
  if (db_query_bind(db.get(),
                    "SELECT DEVICEKEY, ADDRESS, PROVEDTIME, USERID FROM (SELECT DEVICEKEY, ADDRESS, PROVEDTIME, USERID"
                    " FROM t_cpe_proof WHERE PROVEDTIME > ? ORDER BY PROVEDTIME DESC LIMIT ?) AS newest"
                    " ORDER BY PROVEDTIME",
                    since, static_cast<long long>(kRefusalPolicy.provedTotal)) != 0)
    return;
  while (db_move_next_row(db.get()) == 0) {
    const long long at = db_field_int64(db.get(), 3);
    book.proved(db_field_text(db.get(), 2), db_field_text(db.get(), 1), static_cast<int>(db_field_int64(db.get(), 4)),
                steadyNowMs - std::max(0LL, now - at) * 1000, kRefusalPolicy.proofRefreshMs);
  }
  db_release_result(db.get());
}

void record_due_refusals(DbPool* pool) {
  const int64_t now = toolbelt::steadyMs();
  std::vector<RefusalRows::Due> due = cpeRefusals().rows().due(now);
  std::vector<NameAlarm> alarms = cpeRefusals().rows().alarms(now);
  if (due.empty() && alarms.empty()) return;
  PooledConnection db(pool);
  for (const NameAlarm& a : alarms) {
    qarv_log(4, 7, "CWMPD", "CPE authentication user %s: %ld failed checks from %ld addresses in a minute",
             toolbelt::visibleText(a.user).c_str(), a.failures, a.addresses);
    if (!db) continue;
    GOperLog log;
    log.OPERATOR = "<system>";
    log.IPADDRESS = "*";
    log.MODULEID = OPERLOG_MODULE_CWMP;
    log.OPERDESC = alarmDescription(a.user);
    log.RESULT = 0;
    log.FAILREASON = alarmReasonText(a);
    log.addOperLog(db.get());
  }
  if (!db) return;
  for (const RefusalRows::Due& d : due) record(db.get(), d.peer, d.deviceKey, RefusalReason::NoCredentials, d.verdict);
}

std::string alarmDescription(const std::string& user) {
  return GOperLog::textId(kNameText, {GOperLog::argument(user)}, false);
}

std::string alarmReasonText(const NameAlarm& a) {
  return GOperLog::textId(kNameFailuresText, {std::to_string(a.failures), std::to_string(a.addresses)});
}

std::string refusalDescription(const std::string& deviceKey) {
  return deviceKey.empty() ? GOperLog::textId(kCheckUnnamedText)
                           : GOperLog::textId(kCheckText, {GOperLog::argument(deviceKey)}, false);
}

std::string refusalReasonText(RefusalReason reason, const RefusalVerdict& v, const std::string& detail) {
  const ReasonTexts t = textsOf(reason);
  if (!v.own && v.count > 1) return GOperLog::textId(t.counted, {std::to_string(v.count), std::to_string(v.addresses)});
  if (reason == RefusalReason::BoundToAnotherUser) return GOperLog::textId(t.own, {GOperLog::argument(detail)});
  return GOperLog::textId(t.own);
}

const char* refusalReasonName(RefusalReason reason) { return textsOf(reason).name; }

}  // namespace cpegate
