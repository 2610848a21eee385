#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/toolbelt/boundedmap.h"

namespace {

using Map = toolbelt::BoundedMap<std::string, int>;

// The order of the keys, oldest first, as the map gives them up (emptying it).
std::string drained(Map& m) {
  std::string out;
  while (!m.empty()) {
    out += m.oldest().first;
    m.popOldest();
  }
  return out;
}

TEST(BoundedMap, KeepsItsCapacityGivingUpTheOldestAndTouchedOnesLast) {
  struct Case {
    const char* name;
    const char* ops;  // +k: obtain k, *k: touch k, -k: erase k
    const char* order;
  } cases[] = {
      {"insertion order", "+a+b+c", "abc"},
      {"the oldest goes when full", "+a+b+c+d", "bcd"},
      {"a present key is not inserted again", "+a+b+a+c", "abc"},
      {"a touched key is the newest", "+a+b+c*a+d", "cad"},
      {"an erased key leaves room", "+a+b+c-b+d", "acd"},
      {"touching an absent key does nothing", "+a*z+b", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map m(3);
    for (const char* p = c.ops; *p; p += 2) {
      const std::string key(1, p[1]);
      if (*p == '+') ++m.obtain(key);
      if (*p == '*') m.touch(key);
      if (*p == '-') m.erase(key);
    }
    EXPECT_LE(m.size(), 3u);
    EXPECT_EQ(drained(m), c.order);
  }
}

TEST(BoundedMap, AFloodOfKeysKeepsTheNewestAndTheirValues) {
  Map m(100);
  bool inserted = false;
  for (int i = 0; i < 100000; ++i) m.obtain("k" + std::to_string(i), &inserted) = i;
  EXPECT_TRUE(inserted);
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m.find("k99899"), nullptr);
  ASSERT_NE(m.find("k99900"), nullptr);
  EXPECT_EQ(*m.find("k99999"), 99999);
  m.obtain("k99999", &inserted);
  EXPECT_FALSE(inserted);
}

// A copy would share its source's nodes: the map is moved or not at all, and a moved map is whole.
TEST(BoundedMap, MovesWithItsEntriesAndIsNeverCopied) {
  static_assert(!std::is_copy_constructible_v<Map> && !std::is_copy_assignable_v<Map>);
  Map source(3);
  for (const char* k : {"a", "b", "c"}) source.obtain(k) = 1;
  source.touch("a");
  Map moved(std::move(source));
  moved.obtain("d");  // evicts "b" through the moved index
  EXPECT_EQ(moved.find("b"), nullptr);
  ASSERT_NE(moved.find("a"), nullptr);
  Map assigned(1);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.capacity(), 3u);
  EXPECT_EQ(drained(assigned), "cad");
}

// A table of many small maps (one an address) holds what its entries hold, not what its bounds allow.
TEST(BoundedMap, TakesMemoryForWhatItHoldsNotForItsBound) {
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks and mapped ones
  };
  const size_t before = inUse();
  std::vector<Map> maps;
  maps.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    maps.emplace_back(16384);
    maps.back().obtain("key" + std::to_string(i)) = i;
  }
  const size_t taken = inUse() - before;
  EXPECT_LT(taken, 1000u * 1024) << "bytes for 1000 maps of one entry each";
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(*maps[i].find("key" + std::to_string(i)), i);
}

}  // namespace
