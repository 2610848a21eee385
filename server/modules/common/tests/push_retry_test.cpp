// Pushes to a client's listener that were not delivered: tried again from the outbox's own thread,
// in their order, and, when the listener stays away, dropped with one log line an address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/wirelink/packet_writer.h"
#include "platform/wirelink/session_packet.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/packet_push.h"
#include "tests/support/testenv.h"

namespace {

using Bytes = std::vector<unsigned char>;
const std::string kSecret(64, 'p');
// How long an operator's client waits for each reply packet of its request.
constexpr int kClientReplyWaitMs = 5000;

Bytes pushNumbered(int n) {
  qarv::packet::PacketWriter w({}, 64);
  w.setHeader(2, 2, 1, 2, 0);
  w.addInt("n", n);
  const unsigned char* p = w.finish();
  return {p, p + w.length()};
}

// A client's push listener in miniature: takes the packets that follow the session packet of the
// secret; its filter may turn away the first connections before reading them.
class Listener {
 public:
  explicit Listener(int port, int turnAway = 0) : turnAway_(turnAway) {
    server_ = wirelink_server_create(&Listener::dispatch, this);
    wirelink_server_set_accept_filter(server_, [](wirelink_server* s, const char*, int) {
      return static_cast<Listener*>(s->user)->turnAway_-- > 0 ? 0 : 1;
    });
    int err = 0;
    opened_ = wirelink_server_open(server_, 1, "127.0.0.1", port, 16, &err) == 0;
  }
  ~Listener() { wirelink_server_destroy(server_); }
  bool opened() const { return opened_; }
  std::vector<int> got() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

 private:
  static void dispatch(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
    if (qarv::packet::takeSessionPacket(c, p, n)) return;
    if (!qarv::packet::connectionHasSecret(c, kSecret) || n < 10) return;
    auto* self = static_cast<Listener*>(s->user);
    std::lock_guard<std::mutex> g(self->mu_);
    self->got_.push_back(p[n - 1]);  // the number's last byte
  }
  wirelink_server* server_;
  std::atomic<int> turnAway_;
  bool opened_ = false;
  std::mutex mu_;
  std::vector<int> got_;
};

class PushRetry : public ::testing::Test {
 protected:
  void SetUp() override { qarv::packet::setPushRetryWaits({200, 400, 800, 1600, 3200}); }
  void TearDown() override { qarv::packet::setPushRetryWaits({}); }
};

TEST_F(PushRetry, AnUndeliveredPushIsTriedAgainAndArrivesInItsOrder) {
  struct Case {
    const char* what;
    bool listeningAtFirst;
    int turnedAway;  // connections the listener closes before reading them
  };
  const Case cases[] = {
      {"the listener not up yet", false, 0},
      {"the listener drops the first two unread", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int port = qarv::test::freeTcpPort();
    std::unique_ptr<Listener> listener;
    if (c.listeningAtFirst) listener = std::make_unique<Listener>(port, c.turnedAway);
    const qarv::packet::PushTarget to{"127.0.0.1", port, kSecret};
    EXPECT_FALSE(qarv::packet::sendPush(to, 2, {pushNumbered(1)}, "TEST")) << "the first try fails";
    // Later pushes wait behind the one that waits for its try.
    EXPECT_FALSE(qarv::packet::sendPush(to, 2, {pushNumbered(2)}, "TEST"));
    EXPECT_FALSE(qarv::packet::sendPush(to, 2, {pushNumbered(3)}, "TEST"));
    if (!listener) listener = std::make_unique<Listener>(port);
    ASSERT_TRUE(listener->opened());
    EXPECT_TRUE(qarv::test::waitFor([&] { return listener->got().size() >= 3; }, 20000));
    EXPECT_EQ(listener->got(), (std::vector<int>{1, 2, 3}));
    // Once the last of them has its close, nothing waits for that listener: delivered at once again.
    EXPECT_TRUE(qarv::test::waitFor([&] { return qarv::packet::pushesWaiting(to) == 0; }, 20000));
    EXPECT_TRUE(qarv::packet::sendPush(to, 2, {pushNumbered(4)}, "TEST"));
    EXPECT_TRUE(qarv::test::waitFor([&] { return listener->got().size() == 4; }, 5000));
  }
}

// A listener in the raw: connections wait in its backlog until the test takes them; a taken one is
// read by nobody, and closed with its bytes unread the listener's client sees the push dropped.
class Holder {
 public:
  explicit Holder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
  }
  ~Holder() {
    for (int c : taken_) ::close(c);
    ::close(fd_);
  }
  bool listening() const { return listening_; }
  // The next connection, once one came (the kernel took it into the backlog).
  bool take() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    taken_.push_back(c);
    return true;
  }
  // Closes the taken connections with a reset: unread bytes are a dropped push.
  void dropTaken() {
    for (int c : taken_) {
      linger l{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
    }
    taken_.clear();
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::vector<int> taken_;
};

// A push whose first try is still on its way holds its place: a later one of the same listener waits
// behind it and never overtakes, whether the first try then fails or not.
TEST_F(PushRetry, APushWaitsBehindAnEarlierOneWhoseFirstTryIsUnderWay) {
  const int port = qarv::test::freeTcpPort();
  const qarv::packet::PushTarget to{"127.0.0.1", port, kSecret};
  std::optional<Holder> holder(std::in_place, port);
  ASSERT_TRUE(holder->listening());
  std::atomic<int> firstDelivered{-1};
  std::thread first([&] { firstDelivered = qarv::packet::sendPush(to, 2, {pushNumbered(1)}, "TEST") ? 1 : 0; });
  // The first push connected: its try now waits for the listener to take its bytes.
  ASSERT_TRUE(holder->take());
  EXPECT_FALSE(qarv::packet::sendPush(to, 2, {pushNumbered(2)}, "TEST")) << "queued, not tried beside the first";
  EXPECT_EQ(qarv::packet::pushesWaiting(to), 2u);
  holder->dropTaken();
  first.join();
  EXPECT_EQ(firstDelivered, 0) << "dropped unread";
  holder.reset();
  Listener listener(port);
  ASSERT_TRUE(listener.opened());
  EXPECT_TRUE(qarv::test::waitFor([&] { return listener.got().size() >= 2; }, 20000));
  EXPECT_EQ(listener.got(), (std::vector<int>{1, 2}));
}

// The first try runs on a request's worker: however the listener stalls it (here it takes the
// connection and never reads a push larger than the socket buffers), it ends well within the time
// an operator's client waits for its answer, and the push is the retry thread's.
TEST_F(PushRetry, TheFirstTryEndsWithinARequestsTime) {
  const int port = qarv::test::freeTcpPort();
  const qarv::packet::PushTarget to{"127.0.0.1", port, kSecret};
  Holder holder(port);
  ASSERT_TRUE(holder.listening());
  const Bytes large(16 << 20, 'x');  // beyond what loopback socket buffers take
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(qarv::packet::sendPush(to, 2, {large}, "TEST"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kClientReplyWaitMs));
  EXPECT_EQ(qarv::packet::pushesWaiting(to), 1u);
}

TEST_F(PushRetry, APushThatStaysUndeliveredIsDroppedWithOneLogLineAnAddress) {
  static const std::string logDir = qarv::test::makeTempDir("push_retry_log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  qarv::packet::setPushRetryWaits({50, 50});
  const int port = qarv::test::freeTcpPort();  // nobody listens
  const qarv::packet::PushTarget to{"127.0.0.1", port, kSecret};
  const std::string named = "to 127.0.0.1:" + std::to_string(port);
  auto lines = [&] {
    std::ifstream log(get_logfile_name());
    std::vector<std::string> found;
    for (std::string line; std::getline(log, line);) {
      EXPECT_EQ(line.find(kSecret), std::string::npos) << "never the secret";
      if (line.find(named) != std::string::npos) found.push_back(line);
    }
    return found;
  };
  for (int n = 1; n <= 3; ++n) qarv::packet::sendPush(to, 2, {pushNumbered(n)}, "TEST");
  ASSERT_TRUE(qarv::test::waitFor([&] { return !lines().empty(); }, 20000));
  EXPECT_NE(lines()[0].find("3 push(es) " + named + " dropped (not delivered)"), std::string::npos) << lines()[0];
  // More of them within the minute are counted for the next line, not written now.
  for (int n = 4; n <= 6; ++n) qarv::packet::sendPush(to, 2, {pushNumbered(n)}, "TEST");
  // Once those are dropped too, a push to a listener now up is delivered at once.
  Listener late(port);
  ASSERT_TRUE(late.opened());
  EXPECT_TRUE(qarv::test::waitFor([&] { return qarv::packet::sendPush(to, 2, {pushNumbered(7)}, "TEST"); }, 20000));
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
