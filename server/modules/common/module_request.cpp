#include "server/modules/common/module_request.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/datavault/bind.h"
#include "server/modules/common/oplog/oplog.h"
#include "platform/wirelink/packet_header.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::modules {

namespace {
// LOGINIP is read into 50-byte buffers by its readers (terminating zero included).
constexpr size_t kAddressChars = 49;
}  // namespace

std::string ModuleRequest::peerAddress() const {
  std::string address = conn ? conn->peer_addr : "";
  if (address.size() > kAddressChars) address.resize(kAddressChars);
  return address;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

namespace {
thread_local long tRefusedConnections = 0;
}

long refusedConnectionsOfThisThread() { return tRefusedConnections; }

PooledConnection::PooledConnection(DbPool* pool, const qarv::packet::LogContext& log)
    : pool_(pool), conn_(db_get_connection(pool)) {
  if (conn_) return;
  ++tRefusedConnections;
  log.dbConnectionFailed(db_get_last_errno(nullptr), db_get_last_error(nullptr));
}

PooledConnection::PooledConnection(DbPool* pool) : pool_(pool), conn_(pool ? db_get_connection(pool) : nullptr) {}

void PooledConnection::release() {
  if (conn_) db_free_connection(pool_, conn_);
  conn_ = nullptr;
}

namespace {
std::mutex gTurnMutex;
std::condition_variable gTurnFreed;
std::deque<unsigned long long> gTurnLine;  // tickets of the lists waiting, in the order they came
unsigned long long gNextTicket = 0;
int gBuilding = 0;
}  // namespace

int LargeListTurn::atOnce(int poolSize) { return std::clamp(poolSize / 2, 1, kMostAtOnce); }

LargeListTurn::LargeListTurn(DbPool* pool) {
  const int limit = atOnce(db_pool_size(pool));
  std::unique_lock lock(gTurnMutex);
  // First come, first served: a list never waits behind ones that came after it.
  const unsigned long long ticket = gNextTicket++;
  gTurnLine.push_back(ticket);
  gTurnFreed.wait(lock, [&] { return gTurnLine.front() == ticket && gBuilding < limit; });
  gTurnLine.pop_front();
  ++gBuilding;
  lock.unlock();
  gTurnFreed.notify_all();  // the next in line may have a place too
}

LargeListTurn::~LargeListTurn() {
  {
    std::lock_guard lock(gTurnMutex);
    --gBuilding;
  }
  gTurnFreed.notify_all();
}

int LargeListTurn::building() {
  std::lock_guard lock(gTurnMutex);
  return gBuilding;
}

int LargeListTurn::waiting() {
  std::lock_guard lock(gTurnMutex);
  return static_cast<int>(gTurnLine.size());
}

void replyInts(const ModuleRequest& req, const qarv::packet::LogContext& log, int bufferSize,
               std::initializer_list<IntField> fields) {
  if (req.changeRequest && !req.replyWanted()) return;
  qarv::packet::PacketWriter w(log, bufferSize);
  w.setReplyHeaderFor(req.packet);
  for (const IntField& f : fields)
    if (!w.addInt(f.name, f.value)) return;
  w.sendTo(req.conn);
}

void replyInts(const ModuleRequest& req, int bufferSize, std::initializer_list<IntField> fields) {
  replyInts(req, req.log, bufferSize, fields);
}

void replyFailure(const ModuleRequest& req) {
  qarv::packet::PacketWriter w(req.log, qarv::packet::kHeaderSize);
  w.setReplyHeaderFor(req.packet);
  w.sendTo(req.conn);
}

GOperLog writeOperLog(DbConnection* conn, const ModuleRequest& req, const std::string& operDesc, bool success,
                      const std::string& failReason, int64_t time) {
  GOperLog rec;
  rec.OPERATOR = req.actor.loginName;
  rec.IPADDRESS = req.peerAddress();
  rec.MODULEID = req.operLogModule;
  rec.OPERTIME = time;  // 0: now
  rec.OPERDESC = operDesc;
  rec.RESULT = success ? 1 : 0;
  if (!success) rec.FAILREASON = failReason;
  rec.addOperLog(conn);  // a lost record does not change the outcome
  return rec;
}

GOperLog writeOperLog(DbConnection* conn, const ModuleRequest& req, int operDesc,
                      std::initializer_list<std::string_view> args, bool success, int failReason) {
  return writeOperLog(conn, req, GOperLog::textId(operDesc, args), success,
               success || failReason == 0 ? std::string() : GOperLog::textId(failReason));
}

std::string operLogSubject(DbConnection* conn, const char* sql, int id) {
  std::string text = "#" + std::to_string(id);
  if (db_query_bind(conn, sql, id) != 0) return text;
  if (db_move_next_row(conn) == 0) text = db_field_text(conn, 1);
  db_release_result(conn);
  return text;
}

void writeOperLog(DbConnection* conn, const ModuleRequest& req, int operDesc, bool success, int failReason) {
  writeOperLog(conn, req, operDesc ? GOperLog::textId(operDesc) : std::string(), success,
               failReason ? GOperLog::textId(failReason) : std::string());
}

}  // namespace qarv::modules
