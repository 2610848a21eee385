#include "server/cpegate/registration_bound.h"

#include <algorithm>
#include <mutex>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/refusal_book.h"
#include "server/modules/common/oplog/oplog.h"

namespace cpegate {
namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kRegisterText = 63488;      // register new devices from the address
constexpr int kBeyondBoundText = 65054;   // the bound of an address, how many were refused, from how many addresses
constexpr int kBeyondInAllText = 65070;   // the same for the bound in all
constexpr int64_t kRowEveryMs = 60000;
// Addresses and /48s remembered at once (registrationPlaces), the least lately used forgotten first:
// an attack from more places than that gets their bounds whole again, and meets the bound in all.
// New devices a place may ask for in a minute (quietAsksPerMinute, its asks counted whether taken or
// refused) and still be quiet: a new CPE, or a few behind one address informing again after their
// refusals. A louder place takes only from the upper half of the bound in all, so that a flood from
// many loud places leaves the lower half to the quiet ones.
constexpr double kQuietAsks = kRefusalPolicy.quietAsksPerMinute;
constexpr int kInAllTimes = kRefusalPolicy.registrationsInAllTimes;

struct Bucket {
  double tokens = 0;
  int64_t atMs = 0;
  long counted[2] = {-1, -1};  // the rows (by an address's bound, in all) whose counts hold this place
  bool fresh = true;
  double asked = 0;  // asks lately, leaking kQuietAsks a minute
  int64_t askedAtMs = 0;

  double now(double perMinute, int64_t nowMs) const {
    if (fresh) return perMinute;
    return std::min(perMinute, tokens + static_cast<double>(nowMs - atMs) * perMinute / 60000.0);
  }
  void take(double perMinute, int64_t nowMs) {
    tokens = now(perMinute, nowMs) - 1;
    atMs = nowMs;
    fresh = false;
  }
  // Counts an ask; whether the place is still quiet with it.
  bool ask(int64_t nowMs) {
    asked = std::max(0.0, asked - static_cast<double>(nowMs - askedAtMs) * kQuietAsks / 60000.0) + 1;
    askedAtMs = nowMs;
    return asked <= kQuietAsks;
  }
};

// The refusals of one bound since its last row.
struct Refusals {
  int64_t lastRowMs = 0;
  bool rowWritten = false;
  long row = 0;  // rows written so far
  long refused = 0;
  size_t addresses = 0;
};

struct Book {
  std::mutex m;
  toolbelt::BoundedMap<std::string, Bucket> places{kRefusalPolicy.registrationPlaces};  // addresses and /48s
  Bucket inAll;
  Refusals byAddress, byAll;
};

Book& book() {
  static Book* b = new Book();  // never destroyed: handlers may still run while the process exits
  return *b;
}

Bucket& placeOf(Book& b, const std::string& key) {
  Bucket& bucket = b.places.obtain(key);
  b.places.touch(key);
  return bucket;
}

struct Row {
  int text = 0;
  int bound = 0;
  long refused = 0;
  size_t addresses = 0;
};

// Counts a refusal of `address` by `r`; the row to write when due (text 0: none).
Row refuse(Refusals& r, long& countedIn, int text, int bound, int64_t nowMs) {
  ++r.refused;
  if (countedIn != r.row) {
    countedIn = r.row;
    ++r.addresses;
  }
  if (r.rowWritten && nowMs - r.lastRowMs < kRowEveryMs) return {};
  Row row{text, bound, r.refused, r.addresses};
  r.refused = 0;
  r.addresses = 0;
  ++r.row;
  r.lastRowMs = nowMs;
  r.rowWritten = true;
  return row;
}

void writeRow(DbConnection* conn, const std::string& peer, const Row& row) {
  qarv_log(4, 7, kTag, "new devices beyond %d a minute %s: %ld refused from %zu address(es) since the last such line,"
           " the last from %s; each is asked to inform again", row.bound,
           row.text == kBeyondInAllText ? "in all" : "from one address", row.refused, row.addresses, peer.c_str());
  if (!conn) return;
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = peer;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = GOperLog::textId(kRegisterText, {peer}, false);
  log.RESULT = 0;
  log.FAILREASON =
      GOperLog::textId(row.text, {std::to_string(row.bound), std::to_string(row.refused), std::to_string(row.addresses)});
  log.addOperLog(conn);
}

}  // namespace

bool take_registration(DbConnection* conn, const std::string& peer, int perMinute, int64_t nowMs) {
  if (perMinute <= 0) return true;
  Book& b = book();
  const std::string counted = toolbelt::countedAddress(peer);
  const std::string site = toolbelt::countedBlock(peer);
  const double one = perMinute, all = static_cast<double>(perMinute) * kInAllTimes;
  Row row;
  {
    std::lock_guard lk(b.m);
    Bucket& address = placeOf(b, counted);
    Bucket* network = site.empty() ? nullptr : &placeOf(b, site);
    // The address was looked at last: the /48's entry never evicts it.
    if (network) b.places.touch(counted);
    const bool quiet = address.ask(nowMs) & (!network || network->ask(nowMs));
    const bool addressFits = address.now(one, nowMs) >= 1 && (!network || network->now(one, nowMs) >= 1);
    if (addressFits && b.inAll.now(all, nowMs) >= (quiet ? 1 : 1 + all / 2)) {
      address.take(one, nowMs);
      if (network) network->take(one, nowMs);
      b.inAll.take(all, nowMs);
      return true;
    }
    row = addressFits ? refuse(b.byAll, address.counted[1], kBeyondInAllText, perMinute * kInAllTimes, nowMs)
                      : refuse(b.byAddress, address.counted[0], kBeyondBoundText, perMinute, nowMs);
  }
  // Written outside the lock: the database may be slow, the others' checks must not wait for it.
  if (row.text != 0) writeRow(conn, peer, row);
  return false;
}

}  // namespace cpegate
