// Where a known device is woken: its wake address moves only on an Inform from the device's own
// place where a pair is asked; and the wake pair a CPE is given when its device is registered or boots.
#include <strings.h>

#include <mutex>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/requesturl.h"
#include "server/cpegate/inform_steps.h"

namespace cpegate::inform {

// The counted address (toolbelt::countedAddress) each device last informed from with its wake
// address taken, the least lately informed forgotten first.
namespace {

class WakeAddresses {
 public:
  bool lastFrom(const std::string& key, const std::string& counted) {
    std::lock_guard lk(m_);
    const std::string* at = last_.find(key);
    return at && *at == counted;
  }
  void informedFrom(const std::string& key, const std::string& counted) {
    std::lock_guard lk(m_);
    last_.obtain(key) = counted;
    last_.touch(key);
  }

 private:
  std::mutex m_;
  toolbelt::BoundedMap<std::string, std::string> last_{65536};
};

WakeAddresses& wakeAddresses() {
  static WakeAddresses* w = new WakeAddresses();  // never destroyed: handlers may still run at exit
  return *w;
}

// Whether two hosts name one address (an IPv4-mapped IPv6 peer is its IPv4 address); names compare as text.
bool sameHost(const std::string& a, const std::string& b) {
  const auto x = toolbelt::parseAccessAddress(a), y = toolbelt::parseAccessAddress(b);
  if (x && y) return x->family == y->family && x->bytes == y->bytes;
  return !a.empty() && a == b;
}

std::string hostOf(const std::string& url) {
  const auto read = toolbelt::readRequestUrl(url);
  return read ? read->host : std::string();
}

}  // namespace

// Where every CPE proves a pair, a pair may be shared by a fleet: a proof alone does not say which
// device sent the Inform. So the wake address of a known device (its connection-request URL, and the
// address taken from it) moves only on an Inform from the device's own place: the address its stored URL
// names, the address its last Inform with a wake address taken came from, or the address the new URL
// names itself (a CPE whose lease changed names where it informs from; a stranger can name no other
// address than its own). Where no pair is asked, nothing tells one CPE from another.
bool wakeMayMove(const InformGate& gate, const HostData& session, const std::string& storedUrl,
                 const std::string& newUrl, bool proofsAsked) {
  if (!proofsAsked || storedUrl.empty() || gate.peer.empty()) return true;
  return sameHost(gate.peer, hostOf(storedUrl)) || sameHost(gate.peer, hostOf(newUrl)) ||
         wakeAddresses().lastFrom(session.deviceKey(), toolbelt::countedAddress(gate.peer));
}

void noteWakeFrom(const HostData& session, const std::string& peer) {
  wakeAddresses().informedFrom(session.deviceKey(), toolbelt::countedAddress(peer));
}

// A CPE learns the pair its device is woken with in the session that registers it and whenever it boots
// (a factory reset forgets it; a first session cut short gave it none): the device record's pair, the one
// the wakes send. Nothing to set when the record has no user, sends none, or holds a password that does
// not decrypt here.
void offerWakePair(HostData& session, const TDevice& device) {
  if (device.userName.empty() || strcasecmp(device.authType.c_str(), "none") == 0 ||
      toolbelt::inProtectedShape(device.password))
    return;
  session.wakeUser = device.userName;
  session.wakePassword = device.password;
}
}  // namespace cpegate::inform
