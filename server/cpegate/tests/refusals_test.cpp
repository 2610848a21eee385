// The book of refused CPEs at the shipped policy: when credentials are checked and when withheld (per
// address, per user name, the device keys that proved their pair before), which refusals keep a row of
// their own and which are counted per reason, when a challenge left unanswered becomes a refusal, and
// the bounds of every table. Every figure is written out as the policy's table says it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cpegate/refusals.h"

using cpegate::CheckTurn;
using cpegate::RefusalBook;
using cpegate::RefusalReason;

namespace {

constexpr RefusalReason kWrong = RefusalReason::WrongCredentials;
constexpr RefusalReason kNone = RefusalReason::NoCredentials;

struct Step {
  enum Kind { Try, Begin, Prove, Refuse, Unanswered, Due } kind;
  std::string peer;
  std::string user;
  std::string key;
  int64_t atMs = 0;
  // Try: the check's outcome (when checked) and what is expected: checked, else the Retry-After.
  bool proves = false;
  bool checked = true;
  int64_t retryAfterMs = 0;
  // Refuse: the reason and the verdict. Due: the rows that come due (own / count of the first).
  RefusalReason reason = kWrong;
  bool record = false;
  bool own = false;
  long count = 1;
  long addresses = 1;
  size_t dueRows = 0;
};

constexpr const char* kUser = "acsuser";  // a user that exists

// A check of `kUser`'s credentials that fails (or proves, `proves`), expected to be made.
Step fails(std::string peer, int64_t at, std::string key = "") {
  return Step{Step::Try, std::move(peer), kUser, std::move(key), at};
}
Step provesPair(std::string peer, int64_t at, std::string key = "") {
  Step s = fails(std::move(peer), at, std::move(key));
  s.proves = true;
  return s;
}
// Credentials not checked: the hold lasts `retryAfter` longer.
Step withheld(std::string peer, int64_t at, int64_t retryAfter, std::string key = "") {
  Step s = fails(std::move(peer), at, std::move(key));
  s.checked = false;
  s.retryAfterMs = retryAfter;
  return s;
}
Step ofName(Step s, std::string user) {
  s.user = std::move(user);
  return s;
}
// A check begun whose outcome is not in yet.
Step begun(std::string peer, int64_t at) { return Step{Step::Begin, std::move(peer), kUser, "", at}; }
Step proved(std::string peer, std::string key, int64_t at = 0) {
  return Step{Step::Prove, std::move(peer), kUser, std::move(key), at};
}
Step refuse(std::string peer, std::string key, int64_t at, bool record, bool own, long count = 1, long addresses = 1,
            RefusalReason reason = kWrong) {
  Step s{Step::Refuse, std::move(peer), "", std::move(key), at};
  s.reason = reason;
  s.record = record;
  s.own = own;
  s.count = count;
  s.addresses = addresses;
  return s;
}
Step quiet(std::string peer, std::string key, int64_t at, RefusalReason reason = kWrong) {
  return refuse(std::move(peer), std::move(key), at, false, false, 1, 1, reason);
}
Step unanswered(std::string peer, std::string key, int64_t at) {
  return Step{Step::Unanswered, std::move(peer), "", std::move(key), at};
}
Step due(int64_t at, size_t rows, bool own = false, long count = 1) {
  Step s{Step::Due, "", "", "", at};
  s.dueRows = rows;
  s.own = own;
  s.count = count;
  return s;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Five failed checks from `peer` at 0..4 ms: the fifth starts the hold (until 300,004).
std::vector<Step> fiveFailures(const std::string& peer) {
  return {fails(peer, 0), fails(peer, 1), fails(peer, 2), fails(peer, 3), fails(peer, 4)};
}
// Twenty failed checks of kUser, one from each of 10.1.0.1 .. 10.1.0.20 at 0..19 ms.
std::vector<Step> twentyAddressesGuessTheName() {
  std::vector<Step> out;
  for (int i = 1; i <= 20; ++i) out.push_back(fails("10.1.0." + std::to_string(i), i - 1));
  return out;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  RefusalBook book;
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.kind) {
      case Step::Try: {
        const bool exists = s.user == kUser;
        const CheckTurn turn = book.mayCheck(s.peer, s.user, exists, s.key, s.atMs);
        EXPECT_EQ(turn.check, s.checked);
        if (!turn.check) EXPECT_EQ(turn.retryAfterMs, s.retryAfterMs);
        book.checked(turn, s.peer, s.user, s.key, s.proves, s.atMs);
        break;
      }
      case Step::Begin: EXPECT_TRUE(book.mayCheck(s.peer, s.user, true, s.key, s.atMs).check); break;
      case Step::Prove: book.proved(s.peer, s.user, s.key, s.atMs); break;
      case Step::Refuse: {
        const auto v = book.refused(s.peer, s.key, s.reason, s.atMs);
        EXPECT_EQ(v.record, s.record);
        if (v.record) {
          EXPECT_EQ(v.own, s.own);
          EXPECT_EQ(v.count, s.count);
          if (!v.own) EXPECT_EQ(v.addresses, s.addresses);
        }
        break;
      }
      case Step::Unanswered: book.unanswered(s.peer, s.key, s.atMs); break;
      case Step::Due: {
        const auto rows = book.due(s.atMs);
        ASSERT_EQ(rows.size(), s.dueRows);
        if (!rows.empty()) {
          EXPECT_EQ(rows[0].verdict.own, s.own);
          EXPECT_EQ(rows[0].verdict.count, s.count);
          EXPECT_EQ(rows[0].peer, "10.0.0.1");
        }
        break;
      }
    }
  }
}

TEST(RefusalBookTest, CredentialsAreWithheldFromTheirCheckAfterAFewFailures) {
  const Case cases[] = {
      {"five failures are checked, then nothing from the address for five minutes from the fifth",
       fiveFailures("10.0.0.1") + std::vector<Step>{withheld("10.0.0.1", 10, 299994),
                                                   withheld("10.0.0.1", 300003, 1), fails("10.0.0.1", 300004)}},
      {"a right guess while withheld is not checked either",
       fiveFailures("10.0.0.1") + std::vector<Step>{ofName(withheld("10.0.0.1", 100, 299904), kUser),
                                                   [] {
                                                     Step s = withheld("10.0.0.1", 200, 299804);
                                                     s.proves = true;
                                                     return s;
                                                   }()}},
      {"the window runs from the first failure",
       std::vector<Step>{fails("10.0.0.1", 0), fails("10.0.0.1", 1), fails("10.0.0.1", 2), fails("10.0.0.1", 3),
                         fails("10.0.0.1", 300000), fails("10.0.0.1", 300001), fails("10.0.0.1", 300002),
                         fails("10.0.0.1", 300003), fails("10.0.0.1", 300004), withheld("10.0.0.1", 300005, 299999)}},
      {"a check that proves a pair gives its place back",
       std::vector<Step>{fails("10.0.0.1", 0), fails("10.0.0.1", 1), fails("10.0.0.1", 2), fails("10.0.0.1", 3),
                         provesPair("10.0.0.1", 4), fails("10.0.0.1", 5), withheld("10.0.0.1", 6, 299999)}},
      {"checks under way hold their places: many connections learn no more than one",
       std::vector<Step>{begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0),
                         begun("10.0.0.1", 0), withheld("10.0.0.1", 0, 300000), withheld("10.0.0.1", 0, 300000)}},
      {"another address is checked", fiveFailures("10.0.0.1") + std::vector<Step>{fails("10.0.0.2", 5)}},
      {"an IPv6 peer counts by its /64",
       std::vector<Step>{fails("2001:db8:1:2::1", 0), fails("2001:db8:1:2::2", 1), fails("2001:db8:1:2::3", 2),
                         fails("2001:db8:1:2::4", 3), fails("2001:db8:1:2::5", 4), withheld("2001:db8:1:2::9", 5, 299999),
                         fails("2001:db8:1:3::1", 5)}},
      {"a device key that proved its pair from the address is still checked, until it fails once",
       std::vector<Step>{proved("10.0.0.1", "GOOD-1", 0)} + fiveFailures("10.0.0.1") +
           std::vector<Step>{provesPair("10.0.0.1", 10, "GOOD-1"), withheld("10.0.0.1", 11, 299993, "OTHER-1"),
                             fails("10.0.0.1", 12, "GOOD-1"), withheld("10.0.0.1", 13, 299991, "GOOD-1")}},
      {"a key proved from another address does not open this one",
       std::vector<Step>{proved("10.0.0.2", "GOOD-1", 0)} + fiveFailures("10.0.0.1") +
           std::vector<Step>{withheld("10.0.0.1", 10, 299994, "GOOD-1")}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, AUserNameGuessedFromManyAddressesIsCheckedOnlyForTheDevicesThatProvedIt) {
  const Case cases[] = {
      {"twenty failures of the name from twenty addresses, then only its proven devices are checked",
       std::vector<Step>{proved("10.9.9.9", "GOOD-1", 0)} + twentyAddressesGuessTheName() +
           std::vector<Step>{withheld("10.2.0.1", 20, 299999), withheld("10.2.0.2", 21, 299998, "NEW-1"),
                             provesPair("10.2.0.3", 22, "GOOD-1")}},
      {"a proven device is still within its address's own budget",
       [] {
         // Five failures from 10.2.0.1 (held until 300,004), fifteen more of the name from elsewhere
         // (the name held from the last, at 19, until 300,019).
         std::vector<Step> out{proved("10.9.9.9", "GOOD-1", 0)};
         out = out + fiveFailures("10.2.0.1");
         for (int i = 1; i <= 15; ++i) out.push_back(fails("10.1.0." + std::to_string(i), 4 + i));
         return out + std::vector<Step>{withheld("10.2.0.1", 30, 299974, "GOOD-1"), withheld("10.2.0.2", 31, 299988),
                                        provesPair("10.2.0.2", 32, "GOOD-1")};
       }()},
      {"a name no user has is counted per address only",
       [] {
         std::vector<Step> out;
         for (int i = 1; i <= 30; ++i) out.push_back(ofName(fails("10.3.0." + std::to_string(i), i), "nobody"));
         return out;
       }()},
      {"the name's hold ends five minutes after the failure that filled it",
       twentyAddressesGuessTheName() + std::vector<Step>{withheld("10.2.0.1", 300018, 1), fails("10.2.0.1", 300019)}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, RowsOfTheirOwnAreBoundedInAllThenOneAMinutePerReasonWithItsCounts) {
  std::vector<Step> busyMinute;
  for (int i = 1; i <= 20; ++i)
    busyMinute.push_back(refuse("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 0, true, true));
  busyMinute.push_back(refuse("10.0.1.21", "K-21", 0, true, false, 1, 1));  // the reason's first counted row
  for (int i = 22; i <= 25; ++i) busyMinute.push_back(quiet("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 0));
  busyMinute.push_back(quiet("10.0.1.22", "K-22", 1));  // an address counts once
  std::vector<Step> nextMinute;
  for (int i = 26; i <= 45; ++i)
    nextMinute.push_back(refuse("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 60000, true, true));
  // Five held back and itself, from five addresses (10.0.1.22-25 and 46).
  nextMinute.push_back(refuse("10.0.1.46", "K-46", 60000, true, false, 6, 5));
  const Case cases[] = {
      {"a device key's first three refusals keep rows, then it is counted",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 1, true, true),
                         refuse("10.0.0.1", "AA-1", 2, true, true), refuse("10.0.0.1", "AA-1", 3, true, false),
                         quiet("10.0.0.1", "AA-1", 4), quiet("10.0.0.2", "AA-1", 5),
                         refuse("10.0.0.1", "AA-1", 60003, true, false, 3, 2)}},
      {"twenty rows of their own a minute in all, then one a minute per reason", busyMinute + nextMinute},
      {"a key's own rows come again after ten minutes",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 0, true, true),
                         refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 0, true, false),
                         quiet("10.0.0.1", "AA-1", 1), refuse("10.0.0.1", "AA-1", 600000, true, true)}},
      {"requests that named no device are counted, each reason apart",
       std::vector<Step>{refuse("10.0.0.1", "", 0, true, false), refuse("10.0.0.1", "", 0, true, false, 1, 1, kNone),
                         quiet("10.0.0.1", "", 0), quiet("10.0.0.2", "", 0, kNone),
                         refuse("10.0.0.3", "", 60000, true, false, 2, 2, kNone)}},
      {"a challenge closed without a proof is recorded once the grace has passed",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), due(9999, 0), due(10000, 1, true), due(20000, 0)}},
      {"a proof within the grace leaves nothing",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), unanswered("10.0.0.1", "AA-1", 3000),
                         proved("10.0.0.1", "AA-1", 4000), due(20000, 0)}},
      {"a close seen after the proof, within the grace, leaves nothing",
       std::vector<Step>{proved("10.0.0.1", "AA-1", 1000), unanswered("10.0.0.1", "AA-1", 1200), due(20000, 0)}},
      {"a close seen once the proof's grace has passed is recorded",
       std::vector<Step>{proved("10.0.0.1", "AA-1", 1000), due(11000, 0), unanswered("10.0.0.1", "AA-1", 11000),
                         due(21000, 1, true)}},
      {"closed challenges of one key are one row with their count",
       std::vector<Step>{unanswered("10.0.0.1", "AA-1", 0), unanswered("10.0.0.1", "AA-1", 1),
                         unanswered("10.0.0.1", "AA-1", 2), due(10000, 1, true, 3)}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, TablesStayWithinTheirCapacity) {
  cpegate::RefusalPolicy small;
  small.addresses = small.names = small.provedPairs = small.keys = small.unanswered = small.countedAddresses = 64;
  RefusalBook book(small);
  int64_t recorded = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string peer = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    const std::string user = "user-" + std::to_string(i);
    for (int k = 0; k < 4; ++k) {
      const CheckTurn turn = book.mayCheck(peer, user, true, "KEY-" + std::to_string(i), i);
      book.checked(turn, peer, user, "KEY-" + std::to_string(i), false, i);
      recorded += book.refused(peer, "KEY-" + std::to_string(i) + "-" + std::to_string(k), kWrong, i).record;
    }
    book.unanswered(peer, "OPEN-" + std::to_string(i), i);
    book.proved(peer, user, "PROVED-" + std::to_string(i), i);
  }
  EXPECT_LE(book.addresses(), 64u);
  EXPECT_LE(book.names(), 64u);
  EXPECT_LE(book.keys(), 64u);
  EXPECT_LE(book.provedHeld(), 64u);
  EXPECT_LE(book.unansweredHeld(), 64u);
  // 5,000 ms are five minutes' worth of own rows (20 each) and a counted row each.
  EXPECT_LE(recorded, 20 + 1);
  // Challenges that found no room were counted at once; the rest come due after their grace.
  EXPECT_LE(book.due(4999).size() + book.due(5000 + cpegate::kRefusalPolicy.answerGraceMs).size(), 64u + 2u);
}

TEST(RefusalBookTest, RowTextsNameTheDeviceAndTheReasonWithItsCounts) {
  auto own = [] {
    cpegate::RefusalVerdict v;
    v.record = v.own = true;
    return v;
  }();
  auto counted = [](long count, long addresses) {
    cpegate::RefusalVerdict v;
    v.record = true;
    v.count = count;
    v.addresses = addresses;
    return v;
  };
  struct Case {
    std::string key;
    RefusalReason reason;
    cpegate::RefusalVerdict verdict;
    std::string description, reasonText;
    std::string detail = "";
  } cases[] = {
      {"AA-1", kWrong, own, "60601;AA-1", "65009"},
      {"AA-1", kWrong, counted(12, 3), "60601;AA-1", "63480;12;3;"},
      {"AA-1", kNone, own, "60601;AA-1", "63470"},
      {"AA-1", kNone, counted(1, 1), "60601;AA-1", "63470"},
      {"", RefusalReason::OtherScheme, counted(1, 1), "63477", "63471"},
      {"", RefusalReason::Unproven, counted(40, 7), "63477", "63483;40;7;"},
      {"AA-2", RefusalReason::BoundToAnotherUser, own, "60601;AA-2", "65052;fieldcpe;", "fieldcpe"},
      {"AA-2", RefusalReason::BoundToAnotherUser, counted(7, 2), "60601;AA-2", "63484;7;2;", "fieldcpe"},
      {"AA-3", RefusalReason::Withheld, own, "60601;AA-3", "63479"},
      {"AA-3", RefusalReason::Withheld, counted(900, 300), "60601;AA-3", "63485;900;300;"},
      // A key from outside can neither split the row's arguments nor hide what follows.
      {"00AABB-SEMI;VICTIM;", kWrong, own, "60601;00AABB-SEMI\\x3bVICTIM\\x3b", "65009"},
      {"00AABB-A\x01" "B\x1b[2J\nC", kWrong, own, "60601;00AABB-A\\x01B\\x1b[2J\\nC", "65009"},
      {"00AABB-\xE2\x80\xAE" "evil", kWrong, own, "60601;00AABB-\\xe2\\x80\\xaeevil", "65009"},
      {"AA-2", RefusalReason::BoundToAnotherUser, own, "60601;AA-2", "65052;a\\x3bb;", "a;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cpegate::refusalDescription(c.key), c.description);
    EXPECT_EQ(cpegate::refusalReasonText(c.reason, c.verdict, c.detail), c.reasonText);
  }
}

}  // namespace
