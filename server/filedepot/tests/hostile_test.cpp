// The real file depot under slow senders, crowds and hostile requests on loopback: downloads keep
// being served, refusals come at once, and no upload lands under a name it did not ask for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "server/filedepot/tests/depottree.h"
#include "tests/support/hostile.h"

namespace fs = std::filesystem;
using namespace depottest;
using qarv::test::connectFrom;
using qarv::test::exchangeFrom;
using qarv::test::headerOf;
using qarv::test::SlowSenders;
using qarv::test::statusOf;

namespace {

class DepotAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.writeSettings({"MaxConnection=40", "DefaultTimeout=30", "HeaderTimeout=1", "BodyTimeout=1",
                        "MaxConnectionPerAddress=5", "MaxUploadSize=100000"});
    writeFile(tree.httproot + "/download/image.bin", std::string(3000, 'i'));
    ASSERT_TRUE(tree.start());
  }
  bool downloadServed() {
    Reply r = get(tree.port, "/download/image.bin");
    return r.status == 200 && r.body.size() == 3000;
  }
  std::set<std::string> uploads() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tree.httproot + "/upload")) names.insert(e.path().filename());
    return names;
  }
  DepotTree tree;
};

TEST_F(DepotAttacks, SlowSendersAreCutOffWhileDownloadsAreServed) {
  struct Case {
    const char* name;
    const char* source;
    std::string opening;
  };
  const Case cases[] = {
      {"head never ends", "127.0.0.2", "GET /download/image.bin HTTP/1.1\r\nHost: d\r\nX-Slow: "},
      {"upload body never ends", "127.0.0.3", "PUT /upload/slow.cfg HTTP/1.1\r\nHost: d\r\nContent-Length: 90000\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowSenders attack(tree.port, c.source, 30, c.opening);
    ASSERT_EQ(attack.opened(), 30);
    EXPECT_TRUE(downloadServed());
    EXPECT_TRUE(attack.waitAllClosed(6000)) << attack.closedByServer() << " of 30 closed";
    EXPECT_TRUE(downloadServed());
  }
  EXPECT_EQ(uploads().count("slow.cfg"), 0u);
}

TEST_F(DepotAttacks, OneAddressBeyondItsShareIsAnswered503) {
  std::vector<int> crowd;
  for (int i = 0; i < 5; ++i) {
    crowd.push_back(qarv::test::openServedConnection(tree.port, "127.0.0.4", "GET / HTTP/1.1\r\nHost: d\r\n\r\n"));
    ASSERT_GE(crowd.back(), 0);
  }
  std::string answer = exchangeFrom(tree.port, "127.0.0.4", "GET /download/image.bin HTTP/1.1\r\nHost: d\r\n\r\n", 3000);
  EXPECT_EQ(statusOf(answer), 503) << answer;
  EXPECT_FALSE(headerOf(answer, "Retry-After").empty());
  EXPECT_TRUE(downloadServed()) << "another address is served";
  for (int fd : crowd) close(fd);
}

TEST_F(DepotAttacks, UploadsThatCannotBeStoredAsAskedAreRefused) {
  auto put = [](const std::string& path, const std::string& length) {
    return "PUT " + path + " HTTP/1.1\r\nHost: d\r\nContent-Length: " + length + "\r\n\r\nbackup";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* stored;  // the file the upload leaves, "" for none
  };
  const Case cases[] = {
      {"encoded NUL in the name", put("/upload/a%00b", "6"), 400, ""},
      {"encoded carriage return in the name", put("/upload/a%0db", "6"), 400, ""},
      {"encoded escape in the name", put("/upload/a%1bb", "6"), 400, ""},
      {"length of 2^63", put("/upload/huge.cfg", "9223372036854775808"), 413, ""},
      {"an ordinary encoded name", put("/upload/a%20b", "6"), 201, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = uploads();
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = exchangeFrom(tree.port, "127.0.0.1", c.request, 4000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "answered at once";
    EXPECT_EQ(statusOf(answer), c.status) << answer;
    std::set<std::string> added;
    for (const std::string& name : uploads())
      if (!before.count(name)) added.insert(name);
    if (*c.stored) {
      EXPECT_EQ(added, std::set<std::string>{c.stored});
      EXPECT_EQ(readFile(tree.httproot + "/upload/" + c.stored), "backup");
    } else {
      EXPECT_TRUE(added.empty()) << *added.begin();
    }
  }
  EXPECT_TRUE(downloadServed());
}

}  // namespace
