#pragma once
// CPEs refused at the CWMP path: what the book (refusal_book.h: counts, windows, remembered proofs)
// decides, carried out: credentials withheld from their check, answered 503 at once; the operation-log
// rows and log lines of refusals, written outside the book's lock; the texts of those rows.
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/http/httpd.h"
#include "server/cpegate/refusal_book.h"

namespace cpegate {

// The endpoint's book.
RefusalBook& cpeRefusals();

// A refused CPE request: the row (on `conn`, or one of the pool's connections when null) and log line the book
// asks for. The answer is the caller's.
void refuse_cpe(DbPool* pool, const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                DbConnection* conn = nullptr, const std::string& detail = std::string());
// Credentials the book did not let be checked, or that failed under a hold: a 503 with the hold's rest
// as Retry-After, at most kWithheldRetryMostSeconds, the connection closed, and the refusal recorded. A
// CPE reads a 503 as a server that is busy and tries its session again later by its retry policy, without
// taking its credentials for wrong; one that honours a day's Retry-After would stay away a day after the
// hold ended, and coming back within the hour costs nothing (it is withheld again, unchecked). The
// limit is refusal_policy.h's.
void answer_withheld(DbPool* pool, httpd_conn_t* conn, const std::string& peer, const std::string& deviceKey,
                     int64_t retryAfterMs);
// The same answer of a refusal whose row the caller wrote.
void send_withheld(httpd_conn_t* conn, int64_t retryAfterMs);
// Credentials that cannot be checked now (the users cannot be read): a 503 with a short Retry-After;
// nothing of the body is read. The same answer, at the head, while the database is away
// (kUncheckedRetrySeconds, refusal_policy.h).
void answer_unchecked(httpd_conn_t* conn);
// The challenge of `deviceKey` its connection closed on unanswered: recorded once no proof followed
// within the grace (by record_due_refusals).
void note_unanswered_challenge(const std::string& peer, const std::string& deviceKey);
// The device key proved the pair of user `userId` (0: the configured pair) from `peer` and its device is
// stored (on `conn`): remembered, and kept in t_cpe_proof for the next start.
void note_proof(DbConnection* conn, const std::string& peer, const std::string& deviceKey, int userId);
// Keeps the proof of `deviceKey` from `address` (as counted) in t_cpe_proof at wall time `now`
// (seconds): a row for each of the few addresses the device proved from lately. False when nothing
// was written.
bool keep_proof(DbConnection* conn, const std::string& address, const std::string& deviceKey, int userId,
                long long now);
// The proofs kept in t_cpe_proof, remembered again (at the endpoint's start); into `book` as of steady
// `steadyNowMs` and wall time `now` (seconds).
void load_remembered_proofs(DbPool* pool);
void load_remembered_proofs(DbPool* pool, RefusalBook& book, int64_t steadyNowMs, long long now);
// Writes the rows of the challenges whose grace has passed and the alarms of user names whose minute of
// failures ended; a poll thread calls it.
void record_due_refusals(DbPool* pool);
// The alarm row's texts of a user name's failures in a minute.
std::string alarmDescription(const std::string& user);
std::string alarmReasonText(const NameAlarm& alarm);

// The operation-log texts of a refusal: the description's and the reason's, in their text-id form.
std::string refusalDescription(const std::string& deviceKey);
std::string refusalReasonText(RefusalReason reason, const RefusalVerdict& verdict,
                              const std::string& detail = std::string());
// The reason as the log line says it.
const char* refusalReasonName(RefusalReason reason);

}  // namespace cpegate
