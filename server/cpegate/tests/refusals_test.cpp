// The book of refused CPEs at the shipped policy, case by case: when credentials are checked and when
// withheld (per address and /48, per device key where it failed, the device keys that proved their
// user's pair there before), the user name's alarm, which refusals keep a row of their own and which are counted per
// reason, when a challenge left unanswered becomes a refusal, and the bounds of every table. Every
// figure is written out as the policy's table says it.
#include <gtest/gtest.h>

#include <functional>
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
  enum Kind { Try, Begin, Settle, Prove, AfterPass, Refuse, Unanswered, Due, Alarms } kind;
  std::string peer;
  std::string user;
  std::string key;
  int64_t atMs = 0;
  // Try: the check's outcome (when checked) and what is expected: checked, else the Retry-After; a
  // failure answered as withheld (under the address's hold), with `retryAfterMs`. Settle: `proves`.
  bool proves = false;
  bool checked = true;
  int64_t retryAfterMs = 0;
  bool answeredHeld = false;
  // Refuse: the reason and the verdict. Due: the rows that come due (own / count of the first).
  // Alarms: the rows (count), the first's failures (count) and addresses.
  RefusalReason reason = kWrong;
  bool record = false;
  bool own = false;
  long count = 1;
  long addresses = 1;
  size_t dueRows = 0;
};

constexpr const char* kUser = "acsuser";  // a user that exists
constexpr int kUserId = 1;
constexpr int kOtherUserId = 2;  // another user that exists

// A check of `kUser`'s credentials that fails (or proves, `proves`), expected to be made.
Step fails(std::string peer, int64_t at, std::string key = "") {
  return Step{Step::Try, std::move(peer), kUser, std::move(key), at};
}
Step provesPair(std::string peer, int64_t at, std::string key = "") {
  Step s = fails(std::move(peer), at, std::move(key));
  s.proves = true;
  return s;
}
// A failure answered as withheld: the address's hold lasts `retryAfter` longer.
Step failsHeld(std::string peer, int64_t at, int64_t retryAfter, std::string key = "") {
  Step s = fails(std::move(peer), at, std::move(key));
  s.answeredHeld = true;
  s.retryAfterMs = retryAfter;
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
// A check begun whose outcome is not in yet; settled later, oldest first.
Step begun(std::string peer, int64_t at, std::string key = "") {
  return Step{Step::Begin, std::move(peer), kUser, std::move(key), at};
}
Step settles(bool proves, int64_t at) {
  Step s{Step::Settle, "", kUser, "", at};
  s.proves = proves;
  return s;
}
Step proved(std::string peer, std::string key, int64_t at = 0) {
  return Step{Step::Prove, std::move(peer), kUser, std::move(key), at};
}
// Credentials of `kUser` that passed their check, refused after it (the device is another user's);
// answered as withheld when `held`, with `retryAfter`.
Step refusedAfterPass(std::string peer, std::string key, int64_t at, bool held = false, int64_t retryAfter = 0) {
  Step s{Step::AfterPass, std::move(peer), kUser, std::move(key), at};
  s.answeredHeld = held;
  s.retryAfterMs = retryAfter;
  return s;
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
Step unrecorded(std::string peer, std::string key, int64_t at, RefusalReason reason = kWrong) {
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
// The alarm rows due at `at`: `rows` of them, the first with `failures` from `addresses`.
Step alarms(int64_t at, size_t rows, long failures = 0, long addresses = 0) {
  Step s{Step::Alarms, "", "", "", at};
  s.dueRows = rows;
  s.count = failures;
  s.addresses = addresses;
  return s;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Five failed checks naming no device from `peer` at from..from+4 ms: the fifth spends the address's
// last place of the day.
std::vector<Step> fiveStrangers(const std::string& peer, int64_t from = 0) {
  return {fails(peer, from), fails(peer, from + 1), fails(peer, from + 2), fails(peer, from + 3), fails(peer, from + 4)};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

int idOf(const std::string& user) {
  if (user == kUser) return kUserId;
  return user == "other" ? kOtherUserId : cpegate::kNoUser;
}

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  RefusalBook book;
  std::vector<std::pair<Step, CheckTurn>> inFlight;
  int n = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.kind) {
      case Step::Try: {
        const bool exists = s.user != "nobody";
        const CheckTurn turn = book.mayCheck(s.peer, s.key, idOf(s.user), s.atMs);
        EXPECT_EQ(turn.check, s.checked);
        if (!turn.check) {
          EXPECT_EQ(turn.retryAfterMs, s.retryAfterMs);
        }
        int64_t retry = 0;
        const bool held = book.checked(turn, s.peer, s.user, exists, s.key, s.proves, s.atMs, &retry);
        EXPECT_EQ(held, s.answeredHeld);
        if (held && turn.check) {
          EXPECT_EQ(retry, s.retryAfterMs);
        }
        break;
      }
      case Step::Begin: {
        const CheckTurn turn = book.mayCheck(s.peer, s.key, idOf(s.user), s.atMs);
        EXPECT_TRUE(turn.check);
        inFlight.emplace_back(s, turn);
        break;
      }
      case Step::Settle: {
        ASSERT_FALSE(inFlight.empty());
        const auto [begun, turn] = inFlight.front();
        inFlight.erase(inFlight.begin());
        book.checked(turn, begun.peer, begun.user, true, begun.key, s.proves, s.atMs);
        break;
      }
      case Step::Prove: book.proved(s.peer, s.key, idOf(s.user), s.atMs); break;
      case Step::AfterPass: {
        int64_t retry = 0;
        EXPECT_EQ(book.refusedAfterPass(s.peer, s.key, idOf(s.user), s.atMs, &retry), s.answeredHeld);
        if (s.answeredHeld) EXPECT_EQ(retry, s.retryAfterMs);
        break;
      }
      case Step::Refuse: {
        const auto v = book.rows().refused(s.peer, s.key, s.reason, s.atMs);
        EXPECT_EQ(v.record, s.record);
        if (v.record) {
          EXPECT_EQ(v.own, s.own);
          EXPECT_EQ(v.count, s.count);
          if (!v.own) EXPECT_EQ(v.addresses, s.addresses);
        }
        break;
      }
      case Step::Unanswered: book.rows().unanswered(s.peer, s.key, s.atMs); break;
      case Step::Due: {
        const auto rows = book.rows().due(s.atMs);
        ASSERT_EQ(rows.size(), s.dueRows);
        if (!rows.empty()) {
          EXPECT_EQ(rows[0].verdict.own, s.own);
          EXPECT_EQ(rows[0].verdict.count, s.count);
          EXPECT_EQ(rows[0].peer, "10.0.0.1");
        }
        break;
      }
      case Step::Alarms: {
        const auto rows = book.rows().alarms(s.atMs);
        ASSERT_EQ(rows.size(), s.dueRows);
        if (!rows.empty()) {
          EXPECT_EQ(rows[0].user, kUser);
          EXPECT_EQ(rows[0].failures, s.count);
          EXPECT_EQ(rows[0].addresses, s.addresses);
        }
        break;
      }
    }
  }
}

constexpr int64_t kMinute = 60000;
constexpr int64_t kDay = 24 * 60 * kMinute;

TEST(RefusalBookTest, AnAddressIsHeldToItsDaysEndOnceAFewStrangersKeysFailedThere) {
  const Case cases[] = {
      {"five failures are checked, then nothing from the address to the end of its day",
       fiveStrangers("10.0.0.1") + std::vector<Step>{withheld("10.0.0.1", 10, kDay - 10),
                                                     withheld("10.0.0.1", kDay - 1, 1, "ANY-1"),
                                                     fails("10.0.0.1", kDay)}},
      {"a right guess while withheld is not checked either",
       fiveStrangers("10.0.0.1") + std::vector<Step>{[] {
         Step s = withheld("10.0.0.1", 200, kDay - 200);
         s.proves = true;
         return s;
       }()}},
      {"at an address where no CPE of the user proved, every failure spends a place",
       std::vector<Step>{fails("10.0.0.1", 0, "K-1"), fails("10.0.0.1", 1, "K-1"), fails("10.0.0.1", 2, "K-1"),
                         fails("10.0.0.1", kMinute + 2, "K-1"), fails("10.0.0.1", kMinute + 3, "K-2"),
                         withheld("10.0.0.1", kMinute + 4, kDay - kMinute - 4, "K-3")}},
      {"where one did, a key failing again spends nothing more of its address",
       std::vector<Step>{proved("10.0.0.1", "NAT-0"), fails("10.0.0.1", 0, "K-1"), fails("10.0.0.1", 1, "K-1"), fails("10.0.0.1", 2, "K-2"),
                         fails("10.0.0.1", 3, "K-2"), fails("10.0.0.1", 4, "K-3"), fails("10.0.0.1", 5, "K-4"),
                         fails("10.0.0.1", 6, "K-5"), withheld("10.0.0.1", 7, kDay - 7, "K-6"),
                         withheld("10.0.0.1", 8, kDay - 8, "K-1")}},
      {"another address is checked", fiveStrangers("10.0.0.1") + std::vector<Step>{fails("10.0.0.2", 5)}},
      {"an IPv6 peer counts by its /64",
       std::vector<Step>{fails("2001:db8:1:2::1", 0), fails("2001:db8:1:2::2", 1), fails("2001:db8:1:2::3", 2),
                         fails("2001:db8:1:2::4", 3), fails("2001:db8:1:2::5", 4),
                         withheld("2001:db8:1:2::9", 5, kDay - 5), fails("2001:db8:1:3::1", 5)}},
      {"the /64s of one /48 share a larger budget",
       [] {
         std::vector<Step> out;
         for (int i = 0; i < 20; ++i) out.push_back(fails("2001:db8:1:" + std::to_string(i + 10) + "::1", i));
         return out + std::vector<Step>{withheld("2001:db8:1:99::1", 20, kDay - 20), fails("2001:db8:2:1::1", 21)};
       }()},
      {"CPEs remembered there make room for their user's misconfigured ones, not for another user's",
       [] {
         std::vector<Step> out;
         for (int i = 0; i < 64; ++i) out.push_back(proved("10.0.0.1", "NAT-" + std::to_string(i)));
         for (int i = 0; i < 6; ++i) out.push_back(fails("10.0.0.1", 10 + i, "WRONG-" + std::to_string(i)));
         out.push_back(ofName(withheld("10.0.0.1", 20, kDay - 10, "OTHER-1"), "other"));
         out.push_back(ofName(withheld("10.0.0.1", 21, kDay - 11, "OTHER-2"), "nobody"));
         out.push_back(fails("10.0.0.1", 22, "WRONG-6"));
         return out + std::vector<Step>{withheld("10.0.0.1", 23, kDay - 13, "WRONG-7")};
       }()},
  };
  for (const Case& c : cases) run(c);
}

// Three failures of one key from `peer` at from..from+2 ms: the third holds it there a minute.
std::vector<Step> threeFailures(const std::string& peer, const std::string& key, int64_t from = 0) {
  return {fails(peer, from, key), fails(peer, from + 1, key), fails(peer, from + 2, key)};
}

TEST(RefusalBookTest, AKeyFailingAgainHoldsOnlyItselfWhereItFails) {
  const Case cases[] = {
      {"behind an address where CPEs proved, a misconfigured CPE holds its key from its third failure, a minute "
       "and doubling, and from its sixth to the end of its day, spending one place",
       [] {
         std::vector<Step> out{proved("10.0.0.1", "NAT-0")};
         out = out + threeFailures("10.0.0.1", "BAD-1");
         out = out + std::vector<Step>{withheld("10.0.0.1", 3, kMinute - 1, "BAD-1"),
                                       fails("10.0.0.1", kMinute + 2, "BAD-1"),
                                       withheld("10.0.0.1", kMinute + 3, 2 * kMinute - 1, "BAD-1"),
                                       fails("10.0.0.1", 3 * kMinute + 2, "BAD-1"),
                                       withheld("10.0.0.1", 3 * kMinute + 3, 4 * kMinute - 1, "BAD-1"),
                                       fails("10.0.0.1", 7 * kMinute + 2, "BAD-1"),
                                       withheld("10.0.0.1", 7 * kMinute + 3, kDay - 7 * kMinute - 3, "BAD-1")};
         // Its neighbours behind the address: new CPEs are checked and served.
         for (int i = 0; i < 8; ++i)
           out.push_back(provesPair("10.0.0.1", 7 * kMinute + 4 + i, "NEW-" + std::to_string(i)));
         // Four fresh wrong keys spend the day's other places.
         const int64_t at = 8 * kMinute;
         return out + std::vector<Step>{fails("10.0.0.1", at, "X-1"), fails("10.0.0.1", at, "X-2"),
                                        fails("10.0.0.1", at, "X-3"), fails("10.0.0.1", at, "X-4"),
                                        withheld("10.0.0.1", at + 1, kDay - at - 1, "X-5")};
       }()},
      {"the key is held only where it failed",
       threeFailures("10.0.0.1", "BAD-1") + std::vector<Step>{withheld("10.0.0.1", 3, kMinute - 1, "BAD-1"),
                                                              provesPair("10.0.0.2", 4, "BAD-1")}},
      {"a proof ends the key's hold, not its day's count",
       threeFailures("10.0.0.1", "FIXED-1") + std::vector<Step>{proved("10.0.0.1", "FIXED-1", kMinute + 2)} +
           std::vector<Step>{fails("10.0.0.1", kMinute + 3, "FIXED-1"),
                             withheld("10.0.0.1", kMinute + 4, kMinute - 1, "FIXED-1")}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, AKeyThatProvedItsUsersPairFromTheAddressIsCheckedThereWhateverOthersDo) {
  const Case cases[] = {
      {"a remembered key is checked while its address is held; failures under it hold it there as any key's",
       std::vector<Step>{proved("10.0.0.1", "GOOD-1", 0)} + fiveStrangers("10.0.0.1") +
           std::vector<Step>{provesPair("10.0.0.1", 10, "GOOD-1"), withheld("10.0.0.1", 11, kDay - 11, "OTHER-1"),
                             failsHeld("10.0.0.1", 12, kDay - 12, "GOOD-1"), failsHeld("10.0.0.1", 13, kDay - 13, "GOOD-1"),
                             failsHeld("10.0.0.1", 14, kDay - 14, "GOOD-1"), withheld("10.0.0.1", 15, kMinute - 1, "GOOD-1"),
                             provesPair("10.0.0.1", kMinute + 14, "GOOD-1"), provesPair("10.0.0.1", kMinute + 15, "GOOD-1")}},
      {"a stranger naming a remembered key gets six failures a day under it, its proofs between them or not",
       [] {
         std::vector<Step> out{proved("10.0.0.1", "GOOD-1", 0), fails("10.0.0.1", 1, "GOOD-1"),
                               fails("10.0.0.1", 2, "GOOD-1"), fails("10.0.0.1", 3, "GOOD-1")};
         int64_t at = kMinute + 3;
         for (int i = 0; i < 2; ++i, at += 2 * kMinute)
           out = out + std::vector<Step>{proved("10.0.0.1", "GOOD-1", at), fails("10.0.0.1", at + 1, "GOOD-1"),
                                         withheld("10.0.0.1", at + 2, kMinute - 1, "GOOD-1")};
         return out + std::vector<Step>{proved("10.0.0.1", "GOOD-1", at), fails("10.0.0.1", at + 1, "GOOD-1"),
                                        withheld("10.0.0.1", at + 2, kDay + 1 - at - 2, "GOOD-1"),
                                        provesPair("10.0.0.1", kDay + 5, "GOOD-1")};
       }()},
      {"a key remembered for one user is a stranger's for another user's password",
       std::vector<Step>{ofName(proved("10.0.0.1", "MINE-1", 0), "other")} + fiveStrangers("10.0.0.1") +
           std::vector<Step>{withheld("10.0.0.1", 10, kDay - 10, "MINE-1"),
                             ofName(provesPair("10.0.0.1", 11, "MINE-1"), "other")}},
      {"a key proved from another address does not open this one",
       std::vector<Step>{proved("10.0.0.2", "GOOD-1", 0)} + fiveStrangers("10.0.0.1") +
           std::vector<Step>{withheld("10.0.0.1", 10, kDay - 10, "GOOD-1")}},
      {"a key proved from another /64 of the /48 does not open this one",
       std::vector<Step>{proved("2001:db8:1:2::1", "GOOD-1", 0)} + fiveStrangers("2001:db8:1:3::1") +
           std::vector<Step>{withheld("2001:db8:1:3::1", 10, kDay - 10, "GOOD-1"),
                             provesPair("2001:db8:1:2::7", 11, "GOOD-1")}},
      {"once remembered keys failed there more than the address's places in their day, a failing one is held "
       "to the end of its day at once; one that proves is checked still",
       [] {
         std::vector<Step> out;
         for (int i = 0; i < 7; ++i) out.push_back(proved("10.0.0.1", "R-" + std::to_string(i)));
         for (int i = 0; i < 5; ++i) out.push_back(fails("10.0.0.1", 10 + i, "R-" + std::to_string(i)));
         return out + std::vector<Step>{fails("10.0.0.1", 20, "R-5"), withheld("10.0.0.1", 21, kDay - 1, "R-5"),
                                        fails("10.0.0.1", 22, "R-0"), withheld("10.0.0.1", 23, kDay - 13, "R-0"),
                                        provesPair("10.0.0.1", 24, "R-6"), provesPair("10.0.0.1", 25, "R-1"),
                                        fails("10.0.0.1", kDay + 20, "R-5"), fails("10.0.0.1", kDay + 21, "R-5")};
       }()},
      {"a remembered key's failure spends nothing of its address",
       std::vector<Step>{proved("10.0.0.1", "GOOD-1", 0), fails("10.0.0.1", 1, "GOOD-1")} + fiveStrangers("10.0.0.1", 2) +
           std::vector<Step>{withheld("10.0.0.1", 7, kDay - 5)}},
      {"a proof remembered thirty days ago no longer is",
       std::vector<Step>{proved("10.0.0.1", "OLD-1", 0)} + fiveStrangers("10.0.0.1", 30 * kDay) +
           std::vector<Step>{withheld("10.0.0.1", 30 * kDay + 10, kDay - 10, "OLD-1")}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, AnotherUsersRightPasswordCountsAsAWrongOne) {
  const Case cases[] = {
      {"a failure of the key there, spending its place",
       std::vector<Step>{refusedAfterPass("10.0.0.1", "BOUND-1", 0), fails("10.0.0.1", 1), fails("10.0.0.1", 2),
                         fails("10.0.0.1", 3), fails("10.0.0.1", 4), withheld("10.0.0.1", 5, kDay - 5)}},
      {"under a hold begun while it was read, answered as the withheld are",
       std::vector<Step>{begun("10.0.0.1", 0, "BOUND-1"), fails("10.0.0.1", 1), fails("10.0.0.1", 2),
                         fails("10.0.0.1", 3), fails("10.0.0.1", 4), settles(true, 5), fails("10.0.0.1", 6),
                         refusedAfterPass("10.0.0.1", "BOUND-1", 7, true, kDay - 6)}},
      {"under a key remembered there for its own user: a stranger's",
       std::vector<Step>{ofName(proved("10.0.0.1", "BOUND-1"), "other"), refusedAfterPass("10.0.0.1", "BOUND-1", 1),
                         fails("10.0.0.1", 2), fails("10.0.0.1", 3), fails("10.0.0.1", 4), fails("10.0.0.1", 5),
                         withheld("10.0.0.1", 6, kDay - 5, "BOUND-1")}},
  };
  for (const Case& c : cases) run(c);
}

// A key the inventory holds that never proved (the caller names its allowance, the key's hash): its
// first failure of a day, across all addresses, spends no place and is checked under an address's hold;
// beyond it, or where its table is full of such keys within their day, the stranger's rule.
TEST(RefusalBookTest, AStoredKeyThatNeverProvedHasOneFailureADayOfItsOwn) {
  using cpegate::Standing;
  RefusalBook book;
  auto fail = [&](const std::string& peer, const std::string& key, int64_t at, uint64_t allowance) {
    const CheckTurn t = book.mayCheck(peer, key, kUserId, at, 0, allowance);
    if (t.check) book.checked(t, peer, kUser, true, key, false, at);
    return t;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fail("10.0.0.1", "GUESS-" + std::to_string(i), i, 0).standing, Standing::Stranger);
  EXPECT_FALSE(fail("10.0.0.1", "GUESS-5", 5, 0).check) << "the address is held";
  // Held for strangers, the stored key is checked within its allowance; then it is a stranger's.
  EXPECT_EQ(fail("10.0.0.1", "STORED-1", 10, 7).standing, Standing::StoredKey);
  EXPECT_FALSE(fail("10.0.0.1", "STORED-1", 11, 7).check);
  // Its day is the key's, whatever the address; two checks at once share it.
  EXPECT_EQ(fail("10.0.0.2", "STORED-1", 12, 7).standing, Standing::Stranger);
  const CheckTurn first = book.mayCheck("10.0.0.3", "STORED-2", kUserId, 13, 0, 8);
  EXPECT_EQ(first.standing, Standing::StoredKey);
  EXPECT_EQ(book.mayCheck("10.0.0.4", "STORED-2", kUserId, 13, 0, 8).standing, Standing::Stranger);
  // A pass leaves nothing; a failure taken back gives the allowance back.
  book.checked(first, "10.0.0.3", kUser, true, "STORED-2", true, 14);
  EXPECT_EQ(book.storedKeysHeld(), 1u);
  const CheckTurn again = book.mayCheck("10.0.0.5", "STORED-3", kUserId, 15, 0, 9);
  book.checked(again, "10.0.0.5", kUser, true, "STORED-3", false, 15);
  book.forgive(again, "10.0.0.5", "STORED-3", 16);
  EXPECT_EQ(book.mayCheck("10.0.0.6", "STORED-3", kUserId, 17, 0, 9).standing, Standing::StoredKey);
  // The next day it has its allowance again.
  EXPECT_EQ(fail("10.0.0.1", "STORED-1", kDay + 10, 7).standing, Standing::StoredKey);
  // Another user's right password passes the check and is refused after it: counted in the allowance.
  const CheckTurn passing = book.mayCheck("10.0.0.1", "STORED-4", kUserId, kDay + 20, 0, 10);
  EXPECT_EQ(passing.standing, Standing::StoredKey);
  book.checked(passing, "10.0.0.1", kUser, true, "STORED-4", true, kDay + 20);
  book.refusedAfterPass("10.0.0.1", "STORED-4", kUserId, kDay + 21, nullptr, 10);
  EXPECT_NE(book.mayCheck("10.0.0.7", "STORED-4", kUserId, kDay + 22, 0, 10).standing, Standing::StoredKey);

  cpegate::RefusalPolicy small;
  small.storedKeys = 2;
  RefusalBook bounded(small);
  for (uint64_t k = 1; k <= 3; ++k) {
    const std::string key = "STORED-" + std::to_string(k);
    const CheckTurn t = bounded.mayCheck("10.0.0.9", key, kUserId, static_cast<int64_t>(k), 0, k);
    EXPECT_EQ(t.standing, k <= 2 ? Standing::StoredKey : Standing::Stranger) << key;
    bounded.checked(t, "10.0.0.9", kUser, true, key, false, static_cast<int64_t>(k));
  }
  EXPECT_EQ(bounded.storedKeysHeld(), 2u);
}

// A key that proved, come from an address the full addresses' table has no room for (a DHCP renumbering
// past 131,072 failing addresses): checked within the key's own allowance, as a stored key's, while the
// strangers there share the newcomers' one budget; where its address has room, a stranger's places as
// before.
TEST(RefusalBookTest, AProvedKeyAtANewAddressPastTheTableHasItsOwnAllowance) {
  using cpegate::KeyAllowance;
  using cpegate::Standing;
  cpegate::RefusalPolicy small;
  small.addresses = 64;
  RefusalBook book(small);
  const KeyAllowance proved(77, true);
  auto fail = [&](const std::string& peer, const std::string& key, int64_t at, KeyAllowance allowance) {
    const CheckTurn t = book.mayCheck(peer, key, kUserId, at, 0, allowance);
    if (t.check) book.checked(t, peer, kUser, true, key, false, at);
    return t;
  };
  // With room, the proved key at a new address is a stranger there (its pass spends nothing).
  const CheckTurn roomy = book.mayCheck("10.2.0.1", "MOVED-1", kUserId, 0, 0, proved);
  EXPECT_EQ(roomy.standing, Standing::Stranger);
  book.checked(roomy, "10.2.0.1", kUser, true, "MOVED-1", true, 0);
  for (int i = 0; i < 64; ++i) fail("10.1.0." + std::to_string(i), "NEW-" + std::to_string(i), 1 + i, {});
  // The table full: strangers share one address's five places, then are held.
  int strangers = 0;
  for (int i = 0; i < 10; ++i) strangers += fail("10.3.0." + std::to_string(i), "NEW-X" + std::to_string(i), 100 + i, {}).check;
  EXPECT_EQ(strangers, 5);
  // The proved key is checked at a new address still, its pass leaving nothing; a never-proved key
  // without a stored allowance is held with the strangers.
  const CheckTurn moved = book.mayCheck("10.4.0.1", "MOVED-1", kUserId, 200, 0, proved);
  EXPECT_TRUE(moved.check);
  EXPECT_EQ(moved.standing, Standing::StoredKey);
  book.checked(moved, "10.4.0.1", kUser, true, "MOVED-1", true, 200);
  EXPECT_EQ(book.storedKeysHeld(), 0u);
  EXPECT_FALSE(book.mayCheck("10.4.0.2", "NEVER-1", kUserId, 201).check);
  // Its allowance is the key's, wherever it comes from: one failure a day, then the strangers' rule.
  EXPECT_EQ(fail("10.4.0.3", "MOVED-1", 202, proved).standing, Standing::StoredKey);
  EXPECT_FALSE(fail("10.4.0.4", "MOVED-1", 203, proved).check);
}

// Past the addresses' and the keys' tables a remembered key's failures are its own: a CPE left with a
// wrong password, remembered at its address, fails there again and again and is held alone (within its
// key's allowance, then to the end of its day); the CPEs remembered at other addresses the table has no
// room for are checked as before, and its failures are no address's hold.
TEST(RefusalBookTest, PastEveryTableARememberedKeysFailuresHoldOnlyItself) {
  using cpegate::KeyAllowance;
  using cpegate::Standing;
  cpegate::RefusalPolicy small;
  small.addresses = 8;
  small.failingKeys = 16;
  RefusalBook book(small);
  book.proved("10.9.0.1", "OWN-A", kUserId, 0);
  book.proved("10.9.0.3", "BAD", kUserId, 0);
  auto fail = [&](const std::string& peer, const std::string& key, int64_t at, KeyAllowance allowance) {
    const CheckTurn t = book.mayCheck(peer, key, kUserId, at, 0, allowance);
    int64_t retry = 0;
    const bool held = t.check && book.checked(t, peer, kUser, true, key, false, at, &retry);
    return std::make_pair(t, held);
  };
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 2; ++k) fail("10.1.0." + std::to_string(i), "NEW-" + std::to_string(i * 2 + k), 1 + i, {});
  for (int i = 0; i < 5; ++i) fail("10.3.0." + std::to_string(i), "NEW-X" + std::to_string(i), 10 + i, {});
  EXPECT_FALSE(book.mayCheck("10.3.0.9", "NEW-Y", kUserId, 20).check) << "the newcomers' budget is spent";
  const auto first = fail("10.9.0.3", "BAD", 30, KeyAllowance(31, true));
  EXPECT_EQ(first.first.standing, Standing::StoredKey);
  EXPECT_FALSE(first.second) << "its failure is answered as a failure, not under the newcomers' hold";
  for (int i = 0; i < 8; ++i) {
    const auto again = fail("10.9.0.3", "BAD", 31 + i, KeyAllowance(31, true));
    EXPECT_FALSE(again.first.check);
    EXPECT_EQ(again.first.standing, Standing::KeyHeld);
  }
  const CheckTurn own = book.mayCheck("10.9.0.1", "OWN-A", kUserId, 50, 0, KeyAllowance(32, true));
  EXPECT_TRUE(own.check) << "another remembered CPE past the tables";
  book.checked(own, "10.9.0.1", kUser, true, "OWN-A", true, 50);
}

TEST(RefusalBookTest, ChecksInFlightAreNoFailures) {
  const Case cases[] = {
      {"five at once: the next waits for them and is checked once they proved",
       std::vector<Step>{begun("10.0.0.1", 0, "NAT-1"), begun("10.0.0.1", 0, "NAT-2"), begun("10.0.0.1", 0, "NAT-3"),
                         begun("10.0.0.1", 0, "NAT-4"), begun("10.0.0.1", 0, "NAT-5"), settles(true, 0),
                         settles(true, 0), settles(true, 0), settles(true, 0), settles(true, 0),
                         provesPair("10.0.0.1", 1, "NAT-6"), provesPair("10.0.0.1", 1, "NAT-7")}},
      {"the places still in flight after the wait: busy, try again in a few seconds",
       std::vector<Step>{begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0),
                         begun("10.0.0.1", 0), withheld("10.0.0.1", 0, cpegate::kRefusalPolicy.busyRetryMs)}},
      {"in flight when they fail: the address is held",
       std::vector<Step>{begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0), begun("10.0.0.1", 0),
                         begun("10.0.0.1", 0), settles(false, 1), settles(false, 1), settles(false, 1),
                         settles(false, 1), settles(false, 1), withheld("10.0.0.1", 2, kDay - 1)}},
      {"one check of a key at a time: a second one of it waits",
       std::vector<Step>{begun("10.0.0.1", 0, "K-1"), withheld("10.0.0.1", 0, cpegate::kRefusalPolicy.busyRetryMs, "K-1"),
                         settles(false, 1), fails("10.0.0.1", 2, "K-1")}},
  };
  for (const Case& c : cases) run(c);
}

// A check that waited for the address's last place is decided at the time its wait ended: one that
// began just before the address's day ended and waited past it, the last place still in flight, finds
// a new day.
TEST(RefusalBookTest, ACheckThatWaitedIsDecidedAtTheTimeItsWaitEnded) {
  RefusalBook book;
  const std::string peer = "10.0.0.9";
  for (int i = 0; i < 4; ++i) {
    const std::string key = "SPENT-" + std::to_string(i);
    const CheckTurn t = book.mayCheck(peer, key, kUserId, 0);
    ASSERT_TRUE(t.check);
    book.checked(t, peer, kUser, true, key, false, 0);
  }
  const int64_t late = kDay - 100;
  const CheckTurn last = book.mayCheck(peer, "LAST", kUserId, late);
  ASSERT_TRUE(last.check);
  const CheckTurn waited = book.mayCheck(peer, "WAITED", kUserId, late, 300);
  EXPECT_TRUE(waited.check) << "decided at the time it was given: withheld for " << waited.retryAfterMs << " ms";
  book.checked(last, peer, kUser, true, "LAST", false, kDay + 300);
  book.checked(waited, peer, kUser, true, "WAITED", true, kDay + 300);
}

TEST(RefusalBookTest, AUserNameHoldsNothingAndLeavesOneAlarmRowAMinute) {
  std::vector<Step> guessed;
  for (int i = 1; i <= 30; ++i) guessed.push_back(fails("10.1.0." + std::to_string(i), i, "GUESS-" + std::to_string(i)));
  for (int i = 1; i <= 30; ++i) guessed.push_back(fails("10.1.0." + std::to_string(i), 100 + i));
  std::vector<Step> unknown;
  for (const Step& s : guessed) unknown.push_back(ofName(s, "nobody"));
  const Case cases[] = {
      {"thirty addresses guessing the name, each within its own budget; a new CPE of the name is served",
       guessed + std::vector<Step>{provesPair("10.2.0.1", 200, "NEW-1"), alarms(kMinute, 0),
                                   alarms(kMinute + 1, 1, 60, 30), alarms(2 * kMinute + 1, 0)}},
      {"a name no user has is answered alike, and raises no alarm",
       unknown + std::vector<Step>{provesPair("10.2.0.1", 200, "NEW-1"), alarms(kMinute + 1, 0)}},
  };
  for (const Case& c : cases) run(c);
}

TEST(RefusalBookTest, RowsOfTheirOwnAreBoundedInAllThenOneAMinutePerReasonWithItsCounts) {
  std::vector<Step> busyMinute;
  for (int i = 1; i <= 20; ++i)
    busyMinute.push_back(refuse("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 0, true, true));
  busyMinute.push_back(refuse("10.0.1.21", "K-21", 0, true, false, 1, 1));  // the reason's first counted row
  for (int i = 22; i <= 25; ++i) busyMinute.push_back(unrecorded("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 0));
  busyMinute.push_back(unrecorded("10.0.1.22", "K-22", 1));  // an address counts once
  std::vector<Step> nextMinute;
  for (int i = 26; i <= 45; ++i)
    nextMinute.push_back(refuse("10.0.1." + std::to_string(i), "K-" + std::to_string(i), 60000, true, true));
  // Five held back and itself, from five addresses (10.0.1.22-25 and 46).
  nextMinute.push_back(refuse("10.0.1.46", "K-46", 60000, true, false, 6, 5));
  const Case cases[] = {
      {"a device key's first three refusals keep rows, then it is counted",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 1, true, true),
                         refuse("10.0.0.1", "AA-1", 2, true, true), refuse("10.0.0.1", "AA-1", 3, true, false),
                         unrecorded("10.0.0.1", "AA-1", 4), unrecorded("10.0.0.2", "AA-1", 5),
                         refuse("10.0.0.1", "AA-1", 60003, true, false, 3, 2)}},
      {"twenty rows of their own a minute in all, then one a minute per reason", busyMinute + nextMinute},
      {"a key's own rows come again after ten minutes",
       std::vector<Step>{refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 0, true, true),
                         refuse("10.0.0.1", "AA-1", 0, true, true), refuse("10.0.0.1", "AA-1", 0, true, false),
                         unrecorded("10.0.0.1", "AA-1", 1), refuse("10.0.0.1", "AA-1", 600000, true, true)}},
      {"requests that named no device are counted, each reason apart",
       std::vector<Step>{refuse("10.0.0.1", "", 0, true, false), refuse("10.0.0.1", "", 0, true, false, 1, 1, kNone),
                         unrecorded("10.0.0.1", "", 0), unrecorded("10.0.0.2", "", 0, kNone),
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
  small.addresses = small.blocks = small.failingKeys = small.names = small.keys =
      small.unanswered = small.countedAddresses = 64;
  small.provedPerAddress = 8;
  small.provedTotal = 100;
  RefusalBook book(small);
  int64_t recorded = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string peer = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    const std::string user = "user-" + std::to_string(i);
    for (int k = 0; k < 4; ++k) {
      const CheckTurn turn = book.mayCheck(peer, "KEY-" + std::to_string(i), kUserId, i);
      book.checked(turn, peer, user, true, "KEY-" + std::to_string(i), false, i);
      recorded += book.rows().refused(peer, "KEY-" + std::to_string(i) + "-" + std::to_string(k), kWrong, i).record;
    }
    book.rows().unanswered(peer, "OPEN-" + std::to_string(i), i);
    book.proved(peer, "PROVED-" + std::to_string(i), kUserId, i);
  }
  EXPECT_LE(book.addresses(), 3 * 64u);
  EXPECT_LE(book.rows().names(), 64u);
  EXPECT_LE(book.rows().keys(), 64u);
  EXPECT_LE(book.rows().provedHeld(), 64u);
  EXPECT_LE(book.rememberedHeld(), 100u);
  EXPECT_LE(book.rows().unansweredHeld(), 64u);
  // 5,000 ms are five minutes' worth of own rows (20 each) and a counted row each.
  EXPECT_LE(recorded, 20 + 1);
  // Challenges that found no room were counted at once; the rest come due after their grace.
  EXPECT_LE(book.rows().due(4999).size() + book.rows().due(5000 + cpegate::kRefusalPolicy.answerGraceMs).size(), 64u + 2u);
}

// A full table forgets nothing that holds something within its day: an address that spent its places,
// a key held, stay so whatever floods in after them; newcomers that find no room share one budget of an
// address's places (and one of a /48's), held once it is spent; entries that hold nothing give way.
TEST(RefusalBookTest, AFullTableForgetsNoSpentDayAndCountsNewcomersInOneSharedBudget) {
  cpegate::RefusalPolicy small;
  small.addresses = small.failingKeys = 64;
  small.blocks = 16;
  auto attempt = [](RefusalBook& book, const std::string& peer, const std::string& key, int64_t at, bool right) {
    const CheckTurn t = book.mayCheck(peer, key, kUserId, at);
    if (t.check) book.checked(t, peer, kUser, true, key, right, at);
    return t.check;
  };
  auto fail = [&](RefusalBook& book, const std::string& peer, const std::string& key, int64_t at) {
    return attempt(book, peer, key, at, false);
  };
  auto v4 = [](int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; };
  struct Case {
    const char* name;
    std::function<std::string(int)> flood;  // the i-th newcomer's peer
    int checked;  // of the newcomers: those that found room, and the shared budget's places
    std::string newcomer;  // another, after them
  } cases[] = {
      {"IPv4 addresses", v4, 62 + 5, "198.18.0.1"},
      {"IPv6 /64s of their own /48s", [](int i) { return "2001:db8:" + std::to_string(i) + ":1::1"; }, 16 + 20,
       "2001:db8:abcd:1::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalBook book(small);
    // An address spends its five places; a key at a proven address is held for its day.
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(fail(book, "192.0.2.1", "SPENT-" + std::to_string(k), 0));
    book.proved("192.0.2.2", "PROVEN", kUserId, 0);
    for (int k = 0; k < 6; ++k) fail(book, "192.0.2.2", "HELD", k * 5 * kMinute);
    ASSERT_FALSE(book.mayCheck("192.0.2.2", "HELD", kUserId, kMinute * 31).check);
    // 10,000 newcomers, one failure each, an hour later: the first that find room are checked, then
    // the shared budget's places, then none.
    int checked = 0;
    for (int i = 0; i < 10000; ++i) checked += fail(book, c.flood(i), "NEW-" + std::to_string(i), kMinute * 60 + i);
    EXPECT_LE(book.addresses(), 64u + 16u + 64u);
    EXPECT_EQ(checked, c.checked);
    const int64_t later = kMinute * 60 + 10000;
    const CheckTurn spent = book.mayCheck("192.0.2.1", "SPENT-9", kUserId, later);
    EXPECT_FALSE(spent.check) << "its day's places stay spent";
    EXPECT_EQ(spent.retryAfterMs, kDay - later);
    EXPECT_FALSE(book.mayCheck("192.0.2.2", "HELD", kUserId, later).check) << "the key stays held";
    EXPECT_TRUE(attempt(book, "192.0.2.2", "PROVEN", later, true)) << "a remembered key needs no room";
    EXPECT_FALSE(fail(book, c.newcomer, "ANOTHER", later)) << "the shared budget is spent";
    // A day on, what the flood spent holds nothing: room again.
    EXPECT_TRUE(fail(book, c.newcomer, "ANOTHER", kDay + kMinute * 61 + 10000));
    EXPECT_TRUE(fail(book, "192.0.2.1", "SPENT-9", kDay + kMinute * 61 + 10000));
  }
}

// One memory of proofs: an address keeps at most its share, and a flood of proofs, from one address or
// many, pushes out none renewed within the last day.
TEST(RefusalBookTest, AFloodOfProofsPushesOutNoneRenewedLately) {
  RefusalBook book;
  book.proved("10.9.9.9", "NEIGHBOUR-1", kUserId, 0);
  for (int i = 0; i < 100000; ++i) book.proved("10.9.9.9", "FLOOD-" + std::to_string(i), kUserId, 1);
  EXPECT_EQ(book.rememberedAt("10.9.9.9"), 16384u) << "an address's share, by the README";
  EXPECT_EQ(book.rememberedHeld(), 16384u);
  for (int i = 0; i < 5; ++i)
    book.checked(book.mayCheck("10.9.9.9", "", kUserId, 2), "10.9.9.9", kUser, true, "", false, 2);
  const CheckTurn turn = book.mayCheck("10.9.9.9", "NEIGHBOUR-1", kUserId, 3);
  EXPECT_TRUE(turn.check);
  EXPECT_TRUE(turn.remembered());
  // In all: full of proofs of the last day, a new one is not remembered; one older gives way to it.
  cpegate::RefusalPolicy small;
  small.provedPerAddress = 8;
  small.provedTotal = 100;
  RefusalBook bounded(small);
  for (int a = 0; a < 20; ++a)
    for (int k = 0; k < 8; ++k)
      bounded.proved("10.1.0." + std::to_string(a), "K-" + std::to_string(k), kUserId, a * 8 + k);
  EXPECT_EQ(bounded.rememberedHeld(), 100u);
  EXPECT_EQ(bounded.rememberedAt("10.1.0.0"), 8u);
  EXPECT_EQ(bounded.rememberedAt("10.1.0.19"), 0u);
  bounded.proved("10.1.0.0", "K-0", kUserId, kDay);  // renewed: stays
  bounded.proved("10.1.0.30", "LATE", kUserId, kDay + 200);
  EXPECT_EQ(bounded.rememberedAt("10.1.0.30"), 1u);
  EXPECT_EQ(bounded.rememberedAt("10.1.0.0"), 7u);
  EXPECT_TRUE(bounded.mayCheck("10.1.0.0", "K-0", kUserId, kDay + 201).remembered());
  EXPECT_FALSE(bounded.mayCheck("10.1.0.0", "K-1", kUserId, kDay + 201).remembered());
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
  // The alarm of a user name: the name escaped as every argument from outside.
  EXPECT_EQ(cpegate::alarmDescription("acsuser"), "63491;acsuser");
  EXPECT_EQ(cpegate::alarmDescription("a;b\nc"), "63491;a\\x3bb\\nc");
  EXPECT_EQ(cpegate::alarmReasonText(cpegate::NameAlarm{"acsuser", 60, 30}), "63492;60;30;");
}

}  // namespace
