// The queue a body waits in: what it holds follows what waits in it, chunk by chunk, and the bytes come
// out as they went in.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/exchange.h"

using qarv::http::ByteQueue;

TEST(ByteQueue, HoldsChunksGrowingTo64KiBAndFreesEachOnceRead) {
  struct Case {
    size_t bytes;
    size_t holds;  // capacity once they came
  } cases[] = {
      {1, 4096},          {4096, 4096},      {4097, 12288},      {50000, 61440},
      {61440, 61440},     {61441, 126976},   {1000000, 1044480}, {16777216, 16838656},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    ByteQueue q;
    EXPECT_EQ(q.capacityAfter(k.bytes), k.holds);
    std::string in(k.bytes, '\0');
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>('a' + i % 23);
    // In the slices a connection hands over.
    for (size_t at = 0; at < in.size(); at += 1460) q.push(in.data() + at, std::min<size_t>(1460, in.size() - at));
    EXPECT_EQ(q.capacity(), k.holds);
    EXPECT_EQ(q.size(), k.bytes);
    // Read in 16 KiB pieces: a chunk goes once read, none stays at the end.
    std::string out;
    char piece[16384];
    size_t most = q.capacity();
    while (!q.empty()) {
      out.append(piece, q.pop(piece, sizeof piece));
      EXPECT_LE(q.capacity(), most);
      most = q.capacity();
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(q.capacity(), 0u);
  }
}

TEST(ByteQueue, TakesAllInOneStringAndStartsAgainSmall) {
  ByteQueue q;
  q.push("abc", 3);
  q.push(std::string(70000, 'x').data(), 70000);
  const std::string all = q.takeAll();
  EXPECT_EQ(all.size(), 70003u);
  EXPECT_EQ(all.substr(0, 4), "abcx");
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.capacity(), 0u);
  q.push("d", 1);
  EXPECT_EQ(q.capacity(), 4096u);
}
