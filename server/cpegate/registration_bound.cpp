#include "server/cpegate/registration_bound.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "server/modules/common/oplog/oplog.h"

namespace cpegate {
namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kRegisterText = 63488;     // register new devices from the address
constexpr int kBeyondBoundText = 65054;  // the bound, how many were refused, from how many addresses
constexpr int64_t kRowEveryMs = 60000;
// Addresses remembered at once; beyond it those whose bound is whole again are forgotten first, then
// (an attack from more addresses than that) every one, which errs towards letting CPEs register.
constexpr size_t kAddressesKept = 16384;
constexpr size_t kRefusedAddressesCounted = 100000;

struct Bucket {
  double tokens = 0;
  int64_t atMs = 0;
};

struct Book {
  std::mutex m;
  std::unordered_map<std::string, Bucket> byAddress;
  // Refusals since the last row.
  int64_t lastRowMs = 0;
  bool rowWritten = false;
  long refused = 0;
  std::unordered_set<std::string> refusedFrom;
};

Book& book() {
  static Book* b = new Book();  // never destroyed: handlers may still run while the process exits
  return *b;
}

double refilled(const Bucket& b, int perMinute, int64_t nowMs) {
  return std::min<double>(perMinute, b.tokens + static_cast<double>(nowMs - b.atMs) * perMinute / 60000.0);
}

void forgetSome(Book& b, int perMinute, int64_t nowMs) {
  if (b.byAddress.size() < kAddressesKept) return;
  for (auto it = b.byAddress.begin(); it != b.byAddress.end();)
    it = refilled(it->second, perMinute, nowMs) >= perMinute ? b.byAddress.erase(it) : std::next(it);
  if (b.byAddress.size() >= kAddressesKept) b.byAddress.clear();
}

void writeRow(DbConnection* conn, const std::string& peer, int perMinute, long refused, size_t addresses) {
  qarv_log(4, 7, kTag, "new devices beyond %d a minute from one address: %ld refused from %zu address(es) since the"
           " last such line, the last from %s; each is asked to inform again", perMinute, refused, addresses,
           peer.c_str());
  if (!conn) return;
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = peer;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = GOperLog::textId(kRegisterText, {peer}, false);
  log.RESULT = 0;
  log.FAILREASON =
      GOperLog::textId(kBeyondBoundText, {std::to_string(perMinute), std::to_string(refused), std::to_string(addresses)});
  log.addOperLog(conn);
}

}  // namespace

bool take_registration(DbConnection* conn, const std::string& peer, int perMinute, int64_t nowMs) {
  if (perMinute <= 0) return true;
  Book& b = book();
  const std::string counted = toolbelt::countedAddress(peer);
  long refused = 0;
  size_t addresses = 0;
  {
    std::lock_guard lk(b.m);
    auto it = b.byAddress.find(counted);
    if (it == b.byAddress.end()) {
      forgetSome(b, perMinute, nowMs);
      it = b.byAddress.emplace(counted, Bucket{static_cast<double>(perMinute), nowMs}).first;
    }
    Bucket& bucket = it->second;
    bucket.tokens = refilled(bucket, perMinute, nowMs);
    bucket.atMs = nowMs;
    if (bucket.tokens >= 1) {
      bucket.tokens -= 1;
      return true;
    }
    ++b.refused;
    if (b.refusedFrom.size() < kRefusedAddressesCounted) b.refusedFrom.insert(counted);
    if (b.rowWritten && nowMs - b.lastRowMs < kRowEveryMs) return false;
    refused = b.refused;
    addresses = b.refusedFrom.size();
    b.refused = 0;
    b.refusedFrom.clear();
    b.lastRowMs = nowMs;
    b.rowWritten = true;
  }
  // Written outside the lock: the database may be slow, the others' checks must not wait for it.
  writeRow(conn, peer, perMinute, refused, addresses);
  return false;
}

}  // namespace cpegate
