#include "server/cpegate/registration_bound.h"

#include <mutex>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/place_bounds.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/refusal_book.h"
#include "server/modules/common/oplog/oplog.h"

namespace cpegate {
namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kRegisterText = 63488;      // register new devices from the address
constexpr int kBeyondBoundText = 65054;   // the bound of an address, how many were refused, from how many addresses
constexpr int kBeyondInAllText = 65070;   // the same for the bound in all

// The rows (by an address's bound, in all) whose counts hold an address.
struct Counted {
  long in[2] = {-1, -1};
};

// Addresses and /48s remembered (registrationPlaces of each), none forgotten while it holds something:
// newcomers beyond them share one place's bound (place_bounds.h). A minute's worth at once. New
// devices a place may ask for in a minute (quietAsksPerMinute, its asks counted whether taken or
// refused) and still be quiet: a new CPE, or a few behind one address informing again after their
// refusals. A louder place takes only from the upper half of the bound in all, so that a flood from
// many loud places leaves the lower half to the quiet ones.
toolbelt::PlaceLimits limitsFor(int perMinute) {
  toolbelt::PlaceLimits l;
  l.perPlace = l.perBlock = perMinute;
  l.inAll = static_cast<double>(perMinute) * kRefusalPolicy.registrationsInAllTimes;
  l.unitMs = 60000;
  l.burstUnits = 1;
  l.quietPlace = l.quietBlock = kRefusalPolicy.quietAsksPerMinute;
  l.quietWindowMs = 60000;
  l.refusedAsksCount = true;
  l.keptForQuiet = 0.5;
  l.places = l.blocks = kRefusalPolicy.registrationPlaces;
  return l;
}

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
  toolbelt::PlaceBounds<Counted> bounds{limitsFor(1)};
  Refusals byAddress, byAll;
};

Book& book() {
  static Book* b = new Book();  // never destroyed: handlers may still run while the process exits
  return *b;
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
  if (r.rowWritten && nowMs - r.lastRowMs < kRefusalPolicy.rowMinuteMs) return {};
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
  Row row;
  {
    std::lock_guard lk(b.m);
    toolbelt::PlaceLimits& limits = b.bounds.limits();
    if (limits.perPlace != perMinute) limits = limitsFor(perMinute);
    Counted* counted = nullptr;
    const toolbelt::PlaceAnswer answer =
        b.bounds.take(toolbelt::countedAddress(peer), toolbelt::countedBlock(peer), nowMs, &counted);
    if (answer == toolbelt::PlaceAnswer::Taken) return true;
    row = answer == toolbelt::PlaceAnswer::BeyondAll
              ? refuse(b.byAll, counted->in[1], kBeyondInAllText, perMinute * kRefusalPolicy.registrationsInAllTimes,
                       nowMs)
              : refuse(b.byAddress, counted->in[0], kBeyondBoundText, perMinute, nowMs);
  }
  // Written outside the lock: the database may be slow, the others' checks must not wait for it.
  if (row.text != 0) writeRow(conn, peer, row);
  return false;
}

}  // namespace cpegate
