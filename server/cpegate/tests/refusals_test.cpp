// The bookkeeping of refused CPEs: when a 401 is slowed, which refusals keep a row of their own, which
// are counted per address and reason, when a challenge left unanswered becomes a refusal, and the
// bounds of every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/cpegate/refusals.h"

using cpegate::RefusalBook;
using cpegate::RefusalReason;

namespace {

constexpr RefusalReason kWrong = RefusalReason::WrongCredentials;
constexpr RefusalReason kNone = RefusalReason::NoCredentials;

struct Step {
  enum Kind { Refuse, Unanswered, Proved, Due } kind;
  std::string peer;
  std::string key;
  RefusalReason reason = kWrong;
  bool failure = true;
  int64_t atMs = 0;
  // Refuse: the verdict. Due: the rows that come due (record / own / count of the first).
  int64_t delayMs = 0;
  bool record = false;
  bool own = false;
  long count = 1;
  size_t dueRows = 0;
};

Step refuse(std::string peer, std::string key, int64_t at, int64_t delay, bool record, bool own, long count = 1,
            RefusalReason reason = kWrong, bool failure = false) {
  return Step{Step::Refuse, std::move(peer), std::move(key), reason, failure, at, delay, record, own, count, 0};
}
Step quiet(std::string peer, std::string key, int64_t at, RefusalReason reason = kWrong) {
  return refuse(std::move(peer), std::move(key), at, 0, false, false, 1, reason);
}
// A failure held back from the record, answered `delay` later.
Step slowed(std::string peer, int64_t at, int64_t delay) {
  return refuse(std::move(peer), "", at, delay, false, false, 1, kWrong, true);
}
Step unanswered(std::string peer, std::string key, int64_t at) {
  return Step{Step::Unanswered, std::move(peer), std::move(key), kNone, false, at};
}
Step proved(std::string key, int64_t at = 0) { return Step{Step::Proved, "", std::move(key), kNone, false, at}; }
Step due(int64_t at, size_t rows, bool own = false, long count = 1) {
  Step s{Step::Due, "", "", kNone, false, at};
  s.dueRows = rows;
  s.own = own;
  s.count = count;
  return s;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// n failures at once: the first few answered at once, then one a second, the first of them recorded.
std::vector<Step> failures(const std::string& peer, int n, int64_t at = 0) {
  std::vector<Step> out;
  for (int i = 0; i < n; ++i) {
    const int64_t delay = std::min<int64_t>(std::max(0, i + 1 - RefusalBook::kAllowedFailures) * 1000, 20000);
    out.push_back(refuse(peer, "", at, delay, i == 0, false, 1, kWrong, true));
  }
  return out;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Step> madeUpKeys() {
  std::vector<Step> out;
  for (int i = 1; i <= RefusalBook::kOwnRowsPerAddress; ++i)
    out.push_back(refuse("10.0.0.1", "AA-" + std::to_string(i), 0, 0, true, true));
  out.push_back(refuse("10.0.0.1", "AA-11", 0, 0, true, false));
  out.push_back(refuse("10.0.0.1", "AA-12", 0, 0, false, false));
  out.push_back(refuse("10.0.0.2", "AA-13", 0, 0, true, true));
  return out;
}

TEST(RefusalBookTest, SlowsAnAddressAfterAFewFailuresAndRecordsBoundedRows) {
  const Case cases[] = {
      {"five failures answer at once, then one answer a second",
       failures("10.0.0.1", 5) + std::vector<Step>{slowed("10.0.0.1", 0, 1000), slowed("10.0.0.1", 0, 2000),
                                                  slowed("10.0.0.1", 1500, 1500)}},
      {"the delay stops at 20 s", failures("10.0.0.1", 25) + std::vector<Step>{slowed("10.0.0.1", 0, 20000)}},
      {"another address is not slowed", failures("10.0.0.1", 8) + std::vector<Step>{refuse("10.0.0.2", "", 0, 0,
                                                                                             true, false)}},
      {"a connection's first challenge is never slowed",
       failures("10.0.0.1", 8) + std::vector<Step>{refuse("10.0.0.1", "", 0, 0, true, false, 1, kNone, false)}},
      {"failures lapse after five minutes",
       failures("10.0.0.1", 8) + std::vector<Step>{refuse("10.0.0.1", "", 300000, 0, true, false, 8, kWrong, true)}},
      {"an IPv6 peer counts by its /64",
       std::vector<Step>{refuse("2001:db8:1:2::1", "", 0, 0, true, false, 1, kWrong, true), slowed("2001:db8:1:2::2", 0, 0),
                         slowed("2001:db8:1:2::3", 0, 0), slowed("2001:db8:1:2::4", 0, 0),
                         slowed("2001:db8:1:2::5", 0, 0), slowed("2001:db8:1:2::6", 0, 1000),
                         refuse("2001:db8:1:3::1", "", 0, 0, true, false, 1, kWrong, true)}},
      {"a device key's first three refusals keep rows, then a row a minute with the count",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, 0, true, true), refuse("10.0.0.1", "AA-1", 1, 0, true, true),
                         refuse("10.0.0.1", "AA-1", 2, 0, true, true), refuse("10.0.0.1", "AA-1", 3, 0, true, false),
                         quiet("10.0.0.1", "AA-1", 4), quiet("10.0.0.1", "AA-1", 5),
                         refuse("10.0.0.1", "AA-1", 60003, 0, true, false, 3)}},
      {"keys made up at one address get ten own rows in all", madeUpKeys()},
      {"own rows come again after ten minutes",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, 0, true, true), refuse("10.0.0.1", "AA-1", 0, 0, true, true),
                         refuse("10.0.0.1", "AA-1", 0, 0, true, true),
                         refuse("10.0.0.1", "AA-1", 600000, 0, true, true)}},
      {"reasons are counted apart",
       std::vector<Step>{refuse("10.0.0.1", "", 0, 0, true, false), refuse("10.0.0.1", "", 0, 0, true, false, 1, kNone),
                         quiet("10.0.0.1", "", 0), quiet("10.0.0.1", "", 0, kNone)}},
      {"a challenge closed without a proof is recorded once the grace has passed",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), due(9999, 0), due(10000, 1, true), due(20000, 0)}},
      {"a proof within the grace leaves nothing",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), unanswered("10.0.0.1", "AA-1", 3000), proved("AA-1"),
                         due(20000, 0)}},
      {"a close seen after the proof, within the grace, leaves nothing",
       std::vector<Step>{proved("AA-1", 1000), unanswered("10.0.0.1", "AA-1", 1200), due(20000, 0)}},
      {"a close seen once the proof's grace has passed is recorded",
       std::vector<Step>{proved("AA-1", 1000), due(11000, 0), unanswered("10.0.0.1", "AA-1", 11000),
                         due(21000, 1, true)}},
      {"closed challenges of one key are one row with their count",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), unanswered("10.0.0.1", "AA-1", 1),
                         unanswered("10.0.0.1", "AA-1", 2), due(10000, 1, true, 3)}},
      {"closed challenges beyond the rows of their own count towards the address's next row",
       madeUpKeys() + std::vector<Step>{unanswered("10.0.0.1", "AA-20", 0), unanswered("10.0.0.1", "AA-20", 1),
                                         unanswered("10.0.0.1", "AA-21", 2), due(10002, 1, false, 2),
                                         refuse("10.0.0.1", "", 70002, 0, true, false, 2, kNone, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalBook book;
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      switch (s.kind) {
        case Step::Refuse: {
          auto v = book.refused(s.peer, s.key, s.reason, s.failure, s.atMs);
          EXPECT_EQ(v.delayMs, s.delayMs);
          EXPECT_EQ(v.record, s.record);
          if (v.record) {
            EXPECT_EQ(v.own, s.own);
            EXPECT_EQ(v.count, s.count);
          }
          break;
        }
        case Step::Unanswered: book.unanswered(s.peer, s.key, s.atMs); break;
        case Step::Proved: book.proved(s.key, s.atMs); break;
        case Step::Due: {
          auto rows = book.due(s.atMs);
          ASSERT_EQ(rows.size(), s.dueRows);
          if (!rows.empty()) {
            EXPECT_EQ(rows[0].verdict.own, s.own);
            EXPECT_EQ(rows[0].verdict.count, s.count);
            EXPECT_EQ(rows[0].peer, "10.0.0.1");
            EXPECT_EQ(rows[0].verdict.delayMs, 0);
          }
          break;
        }
      }
    }
  }
}

TEST(RefusalBookTest, TablesStayWithinTheirCapacity) {
  RefusalBook book(64);
  int64_t recorded = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string peer = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    for (int k = 0; k < 4; ++k)
      recorded += book.refused(peer, "KEY-" + std::to_string(i) + "-" + std::to_string(k), kWrong, true, i).record;
    book.unanswered(peer, "OPEN-" + std::to_string(i), i);
    book.proved("PROVED-" + std::to_string(i), i);
  }
  EXPECT_LE(book.addresses(), 65u);
  EXPECT_LE(book.provedHeld(), 64u);
  EXPECT_LE(book.keys(), 64u);
  EXPECT_LE(book.unansweredHeld(), 64u);
  // Beyond the tables every address shares one entry: its rows, a few of their own, then a minute's.
  EXPECT_LE(recorded, 64 + 64 + 1);
  // Challenges that found no room were counted at once; the rest come due after their grace.
  EXPECT_LE(book.due(4999).size() + book.due(5000 + RefusalBook::kAnswerGraceMs).size(), 64u + 64u + 2u);
}

TEST(RefusalBookTest, RowTextsNameTheDeviceAndTheReasonWithItsCount) {
  struct Case {
    std::string key;
    RefusalReason reason;
    long count;
    std::string description, reasonText;
    std::string detail = "";
  } cases[] = {
      {"AA-1", kWrong, 1, "60601;AA-1", "65009"},
      {"AA-1", kWrong, 12, "60601;AA-1", "63473;12;"},
      {"AA-1", kNone, 1, "60601;AA-1", "63470"},
      {"", RefusalReason::OtherScheme, 1, "63477", "63471"},
      {"", RefusalReason::Unproven, 40, "63477", "63476;40;"},
      {"AA-2", RefusalReason::BoundToAnotherUser, 1, "60601;AA-2", "65052;fieldcpe;", "fieldcpe"},
      {"AA-2", RefusalReason::BoundToAnotherUser, 7, "60601;AA-2", "63478;fieldcpe;7;", "fieldcpe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpegate::refusalDescription(c.key), c.description);
    EXPECT_EQ(cpegate::refusalReasonText(c.reason, c.count, c.detail), c.reasonText);
  }
}

}  // namespace
