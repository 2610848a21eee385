#include "platform/http/handshake_admission.h"

namespace qarv::http {
namespace {

toolbelt::PlaceLimits limitsOf(double inAll, const HandshakePolicy& p) {
  toolbelt::PlaceLimits l;
  l.perPlace = p.perPlace;
  l.perBlock = p.perBlock;
  l.inAll = inAll;
  l.unitMs = 1000;
  l.burstUnits = 2;
  l.quietPlace = p.quietHandshakes;
  l.quietBlock = p.quietBlockHandshakes;
  l.quietWindowMs = p.quietWindowMs;
  // A refused handshake costs nothing: only those taken count against a place's quiet.
  l.refusedAsksCount = false;
  l.keptForQuiet = p.keptForQuiet;
  l.places = p.places;
  l.blocks = p.blocks;
  return l;
}

}  // namespace

HandshakeAdmission::HandshakeAdmission(double inAll, const HandshakePolicy& policy)
    : inAll_(inAll), bounds_(limitsOf(inAll, policy)) {}

bool HandshakeAdmission::admit(const std::string& place, const std::string& block, int64_t nowMs) {
  return bounds_.take(place, block, nowMs) == toolbelt::PlaceAnswer::Taken;
}

void HandshakeAdmission::reset(double inAll) {
  inAll_ = inAll;
  bounds_.limits().inAll = inAll;
  bounds_.clear();
}

}  // namespace qarv::http
