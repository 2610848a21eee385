// The rules of the derivation gate's places, one question at a time on places already held.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/modules/admin/derivation_gate.h"

namespace admin {
namespace {

using Place = DerivationPlaces::Place;

LoginClaim claim(const std::string& name, const std::string& address, bool knownDesk = false) {
  LoginClaim c;
  c.name = name;
  c.address = address;
  c.knownDesk = knownDesk;
  return c;
}

// `n` claims of the name pattern and address pattern, each numbered.
std::vector<LoginClaim> many(int n, const std::string& name, const std::string& address, bool knownDesk = false,
                             bool numberName = true, bool numberAddress = true) {
  std::vector<LoginClaim> out;
  for (int i = 0; i < n; ++i)
    out.push_back(claim(numberName ? name + std::to_string(i) : name,
                        numberAddress ? address + std::to_string(i) : address, knownDesk));
  return out;
}

TEST(DerivationPlaces, EachPlaceHoldsItsShares) {
  constexpr int kTurns = 2;
  const LoginClaim lou = claim("lou", "198.51.100.1"), kimDesk = claim("kim", "198.51.100.2", true),
                   kimAway = claim("kim", "198.51.100.3"), kimHere = claim("kim", "192.0.2.9"),
                   newHere = claim("new", "192.0.2.1"), maxThere = claim("max", "198.51.100.1");
  struct Held {
    std::vector<LoginClaim> claims;
    Place place;
  };
  enum Question { Delay, Wait, Run };
  struct Case {
    const char* what;
    std::vector<Held> held;
    const LoginClaim* asking;  // nullptr: a check that is no login
    Question question;
    bool allowed;
  };
  const std::vector<LoginClaim> kimCrowd = many(kPlacesPerClaimant, "kim", "192.0.2.", false, false, true);
  const std::vector<LoginClaim> addressCrowd = many(kPlacesPerClaimant, "user-", "192.0.2.1", false, true, false);
  const std::vector<LoginClaim> everyone = many(kMaxWaitingChecks, "user-", "192.0.2.");
  const std::vector<LoginClaim> desks = many(kMaxKnownDeskChecks, "desk-", "203.0.113.", true);
  const std::vector<LoginClaim> delayedCrowd = many(kMaxDelayedChecks, "user-", "192.0.2.");
  const std::vector<LoginClaim> runners = many(kTurns, "user-", "192.0.2.");
  const Case cases[] = {
      {"nothing held", {}, &lou, Wait, true},
      {"a name holding its waiting share", {{kimCrowd, Place::Waiting}}, &kimAway, Wait, false},
      {"an address holding its waiting share", {{addressCrowd, Place::Waiting}}, &newHere, Wait, false},
      {"another address beside it", {{addressCrowd, Place::Waiting}}, &lou, Wait, true},
      {"another name beside a crowd of one name", {{kimCrowd, Place::Waiting}}, &lou, Wait, true},
      {"the name's known desk beside its crowd", {{kimCrowd, Place::Waiting}}, &kimDesk, Wait, true},
      {"every common waiting place taken", {{everyone, Place::Waiting}}, &lou, Wait, false},
      {"a known desk beside every common place taken", {{everyone, Place::Waiting}}, &kimDesk, Wait, true},
      {"every known desks' place taken", {{desks, Place::Waiting}}, &kimDesk, Wait, false},
      {"a check that is no login holds no share", {{kimCrowd, Place::Waiting}}, nullptr, Wait, true},
      {"a name holding its delayed share", {{kimCrowd, Place::Delayed}}, &kimAway, Delay, false},
      {"its delayed share leaves it a waiting place", {{kimCrowd, Place::Delayed}}, &kimAway, Wait, true},
      {"every delayed place taken", {{delayedCrowd, Place::Delayed}}, &lou, Delay, false},
      {"a free turn", {}, &lou, Run, true},
      {"every turn running", {{runners, Place::Running}}, &lou, Run, false},
      {"every turn running, a known desk too", {{runners, Place::Running}}, &kimDesk, Run, false},
      {"every turn running, a check that is no login too", {{runners, Place::Running}}, nullptr, Run, false},
      {"the name running already", {{{kimAway}, Place::Running}}, &kimHere, Run, false},
      {"the address running already", {{{lou}, Place::Running}}, &maxThere, Run,
       false},
      {"the name running elsewhere, its known desk", {{{kimAway}, Place::Running}}, &kimDesk, Run, true},
      {"a known desk waits that may run", {{{kimDesk}, Place::Waiting}}, &lou, Run, false},
      {"a known desk waits that may run, a check that is no login", {{{kimDesk}, Place::Waiting}}, nullptr, Run, false},
      {"a known desk waits whose share runs", {{{kimDesk}, Place::Running}, {{kimDesk}, Place::Waiting}}, &lou, Run,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DerivationPlaces places(kTurns);
    for (const Held& h : c.held)
      for (const LoginClaim& held : h.claims) places.take(&held, h.place);
    const std::function<bool(const LoginClaim*)> asked[] = {
        [&](const LoginClaim* a) { return places.mayDelay(a); },
        [&](const LoginClaim* a) { return places.mayWait(a); },
        [&](const LoginClaim* a) { return places.mayRun(a); },
    };
    EXPECT_EQ(asked[c.question](c.asking), c.allowed);
    // Given back, the places are as new.
    for (const Held& h : c.held)
      for (const LoginClaim& held : h.claims) places.give(&held, h.place);
    EXPECT_EQ(places.held(Place::Waiting) + places.held(Place::Delayed) + places.held(Place::Running), 0);
    EXPECT_TRUE(places.mayWait(&kimAway) && places.mayDelay(&kimAway) && places.mayRun(&kimAway));
  }
}

}  // namespace
}  // namespace admin
