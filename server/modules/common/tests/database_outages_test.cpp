// The oldest live POLLTIME with the database's outages left out of a session's age.
#include <gtest/gtest.h>

#include <vector>

#include "server/modules/common/database_outages.h"

using namespace qarv::modules;

namespace {

// One note: reached (true) or away (false) at a second.
struct Note {
  long long at;
  bool reached;
};

struct Case {
  const char* name;
  std::vector<Note> notes;
  long long now, liveFor, liveSince;
};

}  // namespace

TEST(DatabaseOutages, AnOutageDoesNotAgeASession) {
  const Case cases[] = {
      {"no outage", {}, 1000, 80, 920},
      {"reached only", {{900, true}, {990, true}}, 1000, 80, 920},
      // Reached at 930, away seen at 935, back at 990: the 60 s from 930 do not count.
      {"an outage within the window", {{930, true}, {935, false}, {990, true}}, 1000, 80, 860},
      {"an outage still under way counts up to now", {{930, true}, {940, false}}, 1000, 80, 850},
      {"an outage seen without a reach before it starts where it was seen", {{940, false}}, 1000, 80, 860},
      {"an outage longer than the window", {{100, true}, {101, false}, {990, true}}, 1000, 80, 30},
      {"an outage before the window changes nothing", {{700, true}, {710, false}, {800, true}}, 1000, 80, 920},
      {"an outage reaching just into the window", {{880, true}, {900, false}, {930, true}}, 1000, 80, 870},
      {"two outages", {{900, true}, {910, false}, {950, true}, {960, true}, {970, false}, {980, true}}, 1000, 80, 850},
      {"away seen twice is one outage", {{930, true}, {935, false}, {960, false}, {990, true}}, 1000, 80, 860},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetDatabaseOutages();
    for (const Note& n : c.notes) n.reached ? noteDatabaseReached(n.at) : noteDatabaseAway(n.at);
    EXPECT_EQ(liveSinceAt(c.now, c.liveFor), c.liveSince);
  }
  forgetDatabaseOutages();
}

TEST(DatabaseOutages, OnlyTheLatestOutagesAreKept) {
  forgetDatabaseOutages();
  // 40 outages of 10 s, each after 10 s of the database.
  for (long long t = 0; t < 800; t += 20) {
    noteDatabaseReached(t);
    noteDatabaseReached(t + 10);
    noteDatabaseAway(t + 11);
  }
  noteDatabaseReached(800);
  EXPECT_EQ(liveSinceAt(800, 100), 600) << "100 s of the database within the last 200 s";
  // The 32 latest outages (from 170 on) count, 310 s of the database between them; the rest of the
  // 1,000 s is taken before 170 as if the database had been there.
  EXPECT_EQ(liveSinceAt(800, 1000), 170 - 690);
  forgetDatabaseOutages();
}
