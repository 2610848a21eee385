// New TLS connections: the rate in all the host can do, measured at the start and again while the
// host is idle (a start after a power cut finds it busiest), and their admission.
#include "platform/http/server.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "platform/http/server_parts.h"
#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {

bool HandshakeRate::measured(double oneThread, int64_t nowMs) {
  measuredMs_ = nowMs;
  const double rate = oneThread * policy_->pollingTimeForHandshakes * static_cast<double>(polling_);
  const int best = std::max(policy_->handshakesInAllAtLeast, static_cast<int>(rate));
  if (best <= rate_) return false;
  rate_ = best;
  return true;
}

bool HandshakeRate::measureAgain(int64_t nowMs, bool idle) const {
  return idle && policy_ && policy_->handshakeRemeasureMs > 0 && nowMs - measuredMs_ >= policy_->handshakeRemeasureMs;
}

namespace {

// The host is idle while its run queue (the last minute's load) stays below its cores.
bool hostIdle() {
  std::ifstream f("/proc/loadavg");
  double load = 0;
  if (!(f >> load)) return false;
  return load < static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int Server::handshakeRate() const { return handshakeRate_.rate(); }

void Server::measureHandshakeRate(int64_t nowMs) {
  const double oneThread =
      measureHandshakesPerSecond(certPem_, keyPem_, active_.certPassword, priorities_, policy_.handshakeMeasureMs);
  const bool start = handshakeRate_.rate() == 0;
  if (!handshakeRate_.measured(oneThread, nowMs)) return;
  qarv_log(6, 7, kTag, "TLS handshakes taken at %d a second in all (measured with this certificate on %u polling threads%s)",
           handshakeRate_.rate(), pollThreads(active_), start ? "" : ", again while the host was idle");
  std::lock_guard h(handshakeMu_);
  if (start)
    handshakes_.reset(handshakeRate_.rate());
  else
    handshakes_.setRate(handshakeRate_.rate());
}

// From the watch: measured again once a while when the host is idle; a better figure raises the rate.
void Server::remeasureHandshakes(int64_t nowMs) {
  // The time first: the host's load is read only once a measure is due.
  if (!active_.tls || !handshakeRate_.measureAgain(nowMs, true) || !hostIdle()) return;
  measureHandshakeRate(nowMs);
}

bool Server::handshakeAllowed(const sockaddr* peer, const std::string& share) {
  const std::string block = toolbelt::countedBlock(addressText(peer));
  bool overflowed = false, allowed = false;
  {
    std::lock_guard lk(handshakeMu_);
    const long before = handshakes_.overflowed();
    allowed = handshakes_.admit(share, block, toolbelt::steadyMs());
    overflowed = handshakes_.overflowed() != before;
  }
  // An operator learns that the day's newcomers now share buckets (a crowd of addresses came).
  if (overflowed) {
    const HandshakePolicy& p = policy_.handshakes;
    std::string line = "TLS handshakes: the table of " + std::to_string(p.places) + " strangers' addresses (or of " +
                       std::to_string(p.blocks) + " IPv6 /48s) is full of the day's: newcomers share " +
                       (p.newcomerPrefixes > 1 ? std::to_string(p.newcomerPrefixes) + " buckets by their /24 or /48"
                                               : std::string("one bucket")) +
                       "; the last from " + addressText(peer);
    noteRefusal(Refusal::HandshakeTables, line.c_str());
  }
  return allowed;
}

}  // namespace qarv::http
