// Which connections are served: the accept policy, places and who gives way to a newcomer.
#include "platform/http/server.h"

#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

// Seconds a client that is refused may take to send the head that gets its 503.
constexpr int kRefusedHeadSeconds = 5;

// A connection gives way to a newcomer only this long after its accept: a client's first bytes come
// right behind its connect, and a crowd that reconnects as fast as it is pushed out must not push
// them out before they are read.
constexpr int64_t kGiveWayAfterMs = 100;

// Connections an accept at the limit looks at for one that may give way: the cost of an accept stays
// the same whatever the crowd.
constexpr int kGiveWayScan = 256;
// A connection's first challenge (401) keeps its place this long for its client's answer: the network's
// round trip (a second or two on congested mobile and satellite links), the CPE's digest and its new
// request head. A crowd cannot renew it: it is granted once a connection, and its retry must begin
// within it.
constexpr int64_t kChallengeRoundTripMs = 5000;
// A request body on its way keeps its place while it comes at least this fast on average since its
// head (after a first second): a CPE on a slow uplink (a few KB/s) keeps it, a trickle gives way to a
// newcomer at the connection limit.
constexpr uint64_t kBodyFloorBytesPerSecond = 1024;
constexpr int64_t kBodyRateWindowMs = 1000;

// What the accept policy decided for the connection this polling thread accepts next.
struct Admission {
  bool valid = false;
  std::string address;
  std::string share;  // the address its share counts
  Refusal refusal = Refusal::None;
  bool beyondShare = false;  // refused a place, and served beyond it until it proves
};
thread_local Admission tlAdmission;

}  // namespace

int Server::perAddressLimit() const {
  if (active_.maxPerAddress < 0) return std::max(1, active_.maxConnections / 4);
  return active_.maxPerAddress == 0 ? INT_MAX : active_.maxPerAddress;
}

// Decides on the connection at once: served, answered 503 at its first request, or dropped when even
// the room for refusals is taken.
MHD_Result Server::onAccept(void* cls, const sockaddr* addr, socklen_t) {
  auto* self = static_cast<Server*>(cls);
  Admission a;
  a.valid = true;
  a.address = addressText(addr);
  a.share = shareOf(addr);
  bool drop = false;
  std::string gaveWay;  // the address of the connection that gave way to this one
  bool beyondShare = false;  // it gave way as its address held more than its share
  int share = self->perAddressLimit();
  if (self->active_.tls && !self->handshakeAllowed(addr, a.share)) {
    const HandshakePolicy& policy = self->policy_.handshakes;
    std::string line = "TLS handshakes beyond their rate (" + std::to_string(static_cast<int>(policy.perPlace)) +
                       " a second for one address, " + std::to_string(static_cast<int>(policy.perBlock)) +
                       " for an IPv6 /48, " + std::to_string(self->handshakeRate()) +
                       " in all, part of it kept for addresses where a connection proved itself and for those with "
                       "few handshakes lately): the connection from " +
                       a.address + " was closed unanswered";
    self->noteRefusal(Refusal::HandshakeRate, line.c_str());
    return MHD_NO;
  }
  {
    std::lock_guard lk(self->connMu_);
    // A place taken for a connection that libmicrohttpd then did not set up is given back.
    if (tlAdmission.valid && tlAdmission.refusal == Refusal::None) {
      --self->served_;
      self->place(tlAdmission.share, -1);
    }
    tlAdmission = Admission{};
    int open = static_cast<int>(self->conns_.size());
    const int64_t now = toolbelt::steadyMs();
    auto held = self->perAddress_.find(a.share);
    if (self->served_ >= self->active_.maxConnections) {
      if (held != self->perAddress_.end() && held->second >= share) {
        a.refusal = Refusal::AddressShare;
      } else if (httpd_conn* victim = self->longestUnproven(now)) {
        gaveWay = victim->address;
        self->giveWay(victim);
      } else if (httpd_conn* busier = self->beyondFairShare(a.share, now)) {
        gaveWay = busier->address;
        beyondShare = true;
        self->giveWay(busier);
      } else {
        a.refusal = Refusal::ConnectionLimit;
      }
    } else if (held != self->perAddress_.end() && held->second >= share) {
      a.refusal = Refusal::AddressShare;
    }
    drop = a.refusal != Refusal::None && open - self->served_ >= refusalRoom(self->active_);
    // Where the program admits connections, one refused a place may still prove itself (a CPE behind an
    // address a crowd fills): it is challenged, and takes a place only once it proves.
    a.beyondShare = a.refusal != Refusal::None && self->active_.admissionSeconds > 0;
    if (a.refusal == Refusal::None) {
      ++self->served_;
      self->place(a.share, 1);
    }
  }
  if (!gaveWay.empty()) {
    std::string line = "connection limit of " + std::to_string(self->active_.maxConnections) +
                       " reached: the connection from " + gaveWay +
                       (beyondShare ? " whose address held more than its share of the places"
                                    : " that waited longest without being admitted") +
                       " gave way to one from " + a.address;
    self->noteRefusal(Refusal::GaveWay, line.c_str());
  }
  if (a.refusal == Refusal::ConnectionLimit) {
    std::string line = "connection limit of " + std::to_string(self->active_.maxConnections) + " reached: new connections are " +
                       (a.beyondShare ? "challenged and take a place only once they prove" : "answered 503") +
                       (drop ? " or, too many, closed" : "") + "; the last from " + a.address;
    self->noteRefusal(Refusal::ConnectionLimit, line.c_str());
  } else if (a.refusal == Refusal::AddressShare) {
    std::string line = "address " + a.address + " holds its share of " + std::to_string(share) + " connections: further ones are " +
                       (a.beyondShare ? "challenged and take a place only once they prove" : "answered 503") +
                       (drop ? " or, too many, closed" : "");
    self->noteRefusal(Refusal::AddressShare, line.c_str());
  }
  if (drop) {
    tlAdmission = Admission{};
    return MHD_NO;
  }
  tlAdmission = std::move(a);
  return MHD_YES;
}

void Server::admit(MHD_Connection* c, httpd_conn* conn) {
  Admission a = std::move(tlAdmission);
  tlAdmission = Admission{};
  if (const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
    conn->fd = ci->connect_fd;
  const int64_t now = toolbelt::steadyMs();
  std::lock_guard lk(connMu_);
  if (!a.valid) {  // not seen by the accept policy: served
    a.address = addressText(reinterpret_cast<sockaddr*>(&conn->peer));
    a.share = shareOf(reinterpret_cast<sockaddr*>(&conn->peer));
    ++served_;
    place(a.share, 1);
  }
  conn->address = std::move(a.address);
  conn->share = std::move(a.share);
  conn->refusal = a.beyondShare ? 0 : static_cast<int>(a.refusal);
  conn->beyondShare = a.beyondShare;
  conn->counted = a.refusal == Refusal::None;
  conn->acceptedMs = now;
  if (active_.admissionSeconds > 0) conn->admitByMs = now + 1000LL * active_.admissionSeconds;
  if (conn->counted) {
    unproven_[conn->id] = conn;
    placesOf_[conn->share][conn->id] = conn;
  }
  int seconds = conn->counted ? active_.headerTimeoutSeconds : std::min(kRefusedHeadSeconds, active_.headerTimeoutSeconds);
  setDeadline(conn, now + 1000LL * seconds);
  conns_.insert(conn);
}

void Server::uncount(httpd_conn* conn) {
  unproven_.erase(conn->id);
  kept_.erase(conn->id);
  if (!conn->counted) return;
  conn->counted = false;
  --served_;
  place(conn->share, -1);
  auto it = placesOf_.find(conn->share);
  if (it != placesOf_.end()) {
    it->second.erase(conn->id);
    if (it->second.empty()) placesOf_.erase(it);
  }
}

// Under connMu_: the connection's place goes to a newcomer. The socket stays libmicrohttpd's: shut
// down, it reads the end and closes the connection.
void Server::giveWay(httpd_conn* conn) {
  uncount(conn);
  conn->deadlineMs = 0;
  shutdown(conn->fd, SHUT_RDWR);
}

// Under connMu_: one place more or less for the counted address.
void Server::place(const std::string& share, int delta) {
  int& count = perAddress_[share];
  byCount_.erase({count, share});
  count += delta;
  if (count > 0)
    byCount_.insert({count, share});
  else
    perAddress_.erase(share);
}

// Whether a served connection may give way to a newcomer now: not at work on a request, with nothing
// sent that is yet to be read (a client writes its request at once; a burst of newcomers must not push
// it out unread), accepted kGiveWayAfterMs ago, not waiting for the answer to its first challenge, and
// not receiving a body that keeps coming.
bool Server::givesWayNow(httpd_conn* conn, int64_t now, bool keptHolds) {
  if (conn->closed || conn->fd < 0 || now - conn->acceptedMs < kGiveWayAfterMs) return false;
  const auto phase = static_cast<Phase>(conn->phase.load());
  if (phase == Phase::Work || (keptHolds && conn->keptUntilMs > now)) return false;
  if (phase == Phase::Body) {
    const int64_t since = now - conn->bodySinceMs.load();
    const uint64_t bytes = conn->bodyBytes.load();
    if (bytes == 0 ? since < kGiveWayAfterMs
                   : since < kBodyRateWindowMs || bytes * 1000 >= kBodyFloorBytesPerSecond * static_cast<uint64_t>(since))
      return false;
  }
  int unread = 0;
  return !(ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0);
}

// The connection not admitted that was accepted first and may give way now. Each address holding one
// connection makes a crowd as well as one address holding many: only the order of arrival is fair to
// both.
httpd_conn* Server::longestUnproven(int64_t now) {
  int looked = 0;
  for (auto& [id, conn] : unproven_) {
    if (now - conn->acceptedMs < kGiveWayAfterMs) break;  // the rest came later still
    if (givesWayNow(conn, now)) return conn;
    if (++looked == kGiveWayScan) break;
  }
  return nullptr;
}

// When none of those may: a connection not admitted of an address that holds more than an equal share
// of the limit among the addresses served (the newcomer's counted), the busiest first, while the
// newcomer's address holds less: its connections waiting for their challenge's answer keep no more
// than their share while others wait. An admitted connection (a proven CPE mid-session) never gives
// way, however many of its address's neighbours hold places: a crowd over many addresses must not take
// a carrier NAT's proven CPEs one by one.
httpd_conn* Server::beyondFairShare(const std::string& newcomer, int64_t now) {
  if (byCount_.empty()) return nullptr;
  auto own = perAddress_.find(newcomer);
  const int held = own == perAddress_.end() ? 0 : own->second;
  const int addresses = static_cast<int>(perAddress_.size()) + (held == 0 ? 1 : 0);
  const int fair = std::max(1, active_.maxConnections / std::max(addresses, 1));
  if (held >= fair) return nullptr;
  int looked = 0;
  for (auto by = byCount_.rbegin(); by != byCount_.rend() && by->first > fair; ++by) {
    if (by->second == newcomer) continue;
    auto places = placesOf_.find(by->second);
    if (places == placesOf_.end()) continue;
    for (auto& [id, conn] : places->second) {
      if (!conn->admitted.load() && givesWayNow(conn, now, false)) return conn;
      if (++looked == kGiveWayScan) return nullptr;
    }
  }
  return nullptr;
}

void Server::setDeadline(httpd_conn* conn, int64_t due, bool admissionApplies) {
  const bool admission =
      admissionApplies && !conn->admitted.load() && conn->admitByMs != 0 && conn->admitByMs < due;
  conn->admissionDue = admission;
  conn->deadlineMs = admission ? conn->admitByMs : due;
}

// A connection not admitted got its first challenge: it keeps its place, and its admission time, for
// its client's answer.
void Server::challengeAnswered(httpd_conn* conn, int64_t now) {
  if (conn->admitted.load()) return;
  std::lock_guard lk(connMu_);
  if (conn->closed || conn->challengeKept) return;
  conn->challengeKept = true;
  conn->keptUntilMs = now + kChallengeRoundTripMs;
  // Out of the newcomers' scan while it keeps its place: a crowd of challenged connections costs an
  // accept nothing.
  if (unproven_.erase(conn->id)) kept_[conn->id] = conn;
  if (conn->admitByMs != 0) conn->admitByMs = std::max(conn->admitByMs, conn->keptUntilMs);
}

void Server::admitConnection(httpd_conn* conn) {
  if (conn->admitted.load()) return;
  std::string gaveWay;
  {
    std::lock_guard lk(connMu_);
    if (conn->closed) return;
    // Holding no place, it stays as it is (each answer closing it) when none may be given up to it.
    if (conn->beyondShare.load() && !takePlace(conn, toolbelt::steadyMs(), &gaveWay)) return;
    conn->admitted = true;
    unproven_.erase(conn->id);
    kept_.erase(conn->id);
  }
  // The program's admission is a proof (a CPE's pair): its place's next handshakes are a proven place's.
  if (active_.tls && active_.admissionSeconds > 0) {
    std::lock_guard h(handshakeMu_);
    handshakes_.proved(conn->share, toolbelt::steadyMs());
  }
  if (!gaveWay.empty()) {
    std::string line = "a connection from " + conn->address + " proved itself beyond its address's share or the limit: one from " +
                       gaveWay + " that was not admitted gave way to it";
    noteRefusal(Refusal::GaveWay, line.c_str());
  }
}

// Under connMu_: an unadmitted connection of the address that may give way now, those whose time
// kept for a challenge's answer ran out (or never began) first, then those waiting idle for the
// answer to their challenge however young; the earliest accepted first. Only a proof takes a place
// so, so a crowd's churn takes none from the CPEs of its address.
httpd_conn* Server::ownGivesWay(const std::string& share, int64_t now) {
  auto places = placesOf_.find(share);
  if (places == placesOf_.end()) return nullptr;
  for (bool waiting : {false, true}) {
    int looked = 0;
    for (auto& [id, other] : places->second) {
      if (other->admitted.load()) continue;
      if (waiting ? other->challengeKept && waitsIdle(other) : givesWayNow(other, now)) return other;
      if (++looked == kGiveWayScan) break;
    }
  }
  return nullptr;
}

// Under connMu_: between requests, with nothing sent that is yet to be read.
bool Server::waitsIdle(httpd_conn* conn) {
  if (conn->closed || conn->fd < 0 || static_cast<Phase>(conn->phase.load()) != Phase::Head) return false;
  int unread = 0;
  return !(ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0);
}

// Under connMu_: a place for a connection that proved beyond its address's share or the limit: a free
// one, or one given up by a connection not admitted of its own address, or, below its share at the
// limit, by one that would give way to a newcomer. The count of places never grows past the bounds.
bool Server::takePlace(httpd_conn* conn, int64_t now, std::string* gaveWay) {
  auto held = perAddress_.find(conn->share);
  const bool atShare = held != perAddress_.end() && held->second >= perAddressLimit();
  const bool atLimit = served_ >= active_.maxConnections;
  if (atShare || atLimit) {
    httpd_conn* victim = ownGivesWay(conn->share, now);
    if (!victim && !atShare) victim = longestUnproven(now);
    if (!victim && !atShare) victim = beyondFairShare(conn->share, now);
    if (!victim) return false;
    *gaveWay = victim->address;
    giveWay(victim);
  }
  conn->beyondShare = false;
  conn->counted = true;
  ++served_;
  place(conn->share, 1);
  placesOf_[conn->share][conn->id] = conn;
  return true;
}

// Under connMu_: connections whose time kept for their challenge's answer ran out may give way again.
void Server::endKeptPlaces(int64_t now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second->keptUntilMs > now) {
      ++it;
      continue;
    }
    unproven_.insert(*it);
    it = kept_.erase(it);
  }
}

void Server::release(httpd_conn* conn) {
  std::lock_guard lk(connMu_);
  conn->closed = true;
  conns_.erase(conn);
  uncount(conn);
}

void Server::onConnection(void* cls, MHD_Connection* c, void** socketCls, MHD_ConnectionNotificationCode toe) {
  auto* self = static_cast<Server*>(cls);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new httpd_conn();
    conn->server = self;
    conn->id = self->nextConnId_++;
    conn->out.conn = conn;
    if (const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      if (ci->client_addr) {
        socklen_t len = ci->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        memcpy(&conn->peer, ci->client_addr, len);
        conn->peerLength = len;
      }
    }
    self->admit(c, conn);
    *socketCls = conn;
    return;
  }
  auto* conn = static_cast<httpd_conn*>(*socketCls);
  if (!conn) return;
  self->release(conn);
  if (auto ex = conn->current) {  // a request cut off without its completion notice
    ex->terminate();
    conn->current.reset();
  }
  *socketCls = nullptr;
  releaseConnection(conn);  // a handler still running keeps it (and its user data) until it ends
}

}  // namespace qarv::http
