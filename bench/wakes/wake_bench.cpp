// A delayed deploy task of many CPEs that a connection request cannot reach (behind NAT: the wake's
// connection opens and nothing answers, or it never opens) comes due under the hub's task poll: how
// long the poll's pass takes, whether another task's state is still derived meanwhile, how long the
// wakes take to end and be written, and how long a stop takes while they hang.
//
//   wake_bench [--devices N] [--blackhole] [--timeout S] [--old]
//
// --blackhole: the CPEs' port never completes a connection (its queue is full), so each request ends at
// the connect time-out (5 s) instead of the whole request's (10 s, or S with --timeout).
// --old: the wakes run on the pass itself, eight at a time, as the poll did before it had a worker.
// Only 127.0.0.1 is reached.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/http/http_client.h"
#include "server/hub/taskpolls.h"
#include "server/modules/provision/wake_devices.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A loopback port that takes connections and never reads or answers them; with `full`, one whose
// queue is already full, so that further connections never open.
class DeadCpes {
 public:
  explicit DeadCpes(bool full) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, full ? 0 : 4096) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    // A queue of length 0 still takes a connection or two: fill it.
    for (int i = 0; full && i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_[i] = c;
    }
  }
  ~DeadCpes() {
    for (int c : fillers_)
      if (c >= 0) close(c);
    close(fd_);
  }
  int port = 0;

 private:
  int fd_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // beside the log lines on stderr, in order
  int devices = 1000, timeout = 10;
  bool blackhole = false, old = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--devices" && i + 1 < argc) devices = std::stoi(argv[++i]);
    else if (a == "--timeout" && i + 1 < argc) timeout = std::stoi(argv[++i]);
    else if (a == "--blackhole") blackhole = true;
    else if (a == "--old") old = true;
    else {
      std::fprintf(stderr, "usage: %s [--devices N] [--blackhole] [--timeout S] [--old]\n", argv[0]);
      return 2;
    }
  }
  http_client_set_timeouts(std::min(5, timeout), timeout);
  DeadCpes cpes(blackhole);
  if (!cpes.port) return 1;
  qarv::test::TestDatabase db("wakebench");
  const std::string url = "http://127.0.0.1:" + std::to_string(cpes.port) + "/cr";
  db.exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER, CONNECTIONREQUESTURL) SELECT seq, '00AABB', "
          "CONCAT('NAT', seq), '" + url + "' FROM seq_1_to_" + std::to_string(devices));
  // The due task (delayed, its time come) and a task whose one device is done: the poll finishes it.
  db.exec("INSERT INTO t_deploy_task (ID, NAME, DISPATCHWAY, STATUS, RESULT) VALUES (1, 'due', 1, 0, -1)");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) SELECT 1, seq, -1 FROM seq_1_to_" +
          std::to_string(devices));
  db_init(2);
  DbPool* pool = db_open(2, 1, 2, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                         db.password().c_str());
  if (!pool) return 1;

  std::printf("%d CPEs %s, each request up to %d s, %s\n", devices,
              blackhole ? "whose connection never opens" : "that never answer",
              blackhole ? std::min(5, timeout) : timeout,
              old ? "woken on the pass (before)" : "woken on the wake worker");
  // A task whose one device is done, after the due one in the poll's order: the pass should finish it.
  db.exec("INSERT INTO t_deploy_task (ID, NAME, DISPATCHWAY, STATUS, RESULT) VALUES (2, 'other', 0, 1, -1)");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (2, 1, 3)");
  std::vector<int> ids;
  for (int i = 1; i <= devices; ++i) ids.push_back(i);
  std::atomic<double> firstPass{-1};
  auto wakes = std::make_unique<DueWakes>();
  const Clock::time_point start = Clock::now();
  auto poll = std::make_unique<TaskStatusPoll>(
      [&, w = wakes.get()](DbConnection* conn, long long passTime, const PassGoOn& goOn) {
        if (old) {
          // As before: the due task's wake on the pass, eight at a time, then the tasks' states.
          if (w->take(1, 0, 1, 0, 0, passTime)) provision::wakeTaskDevices(conn, 1, ids, provision::WakeKind::Deploy);
          deployTaskPass(conn, passTime, goOn, nullptr);
        } else {
          deployTaskPass(conn, passTime, goOn, w);
        }
        if (firstPass < 0) firstPass = secondsSince(start);
      },
      1);
  poll->start(pool);
  while (db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID = 2") != "4") {
    if (secondsSince(start) > 7200) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf("the other task's state derived after %.2f s\n", secondsSince(start));
  std::printf("the pass that found the task due returned after %.2f s\n", firstPass.load());

  if (!old) {
    // The stop while the requests hang.
    const size_t inFlight = wakes->worker().inFlight();
    const Clock::time_point stopAt = Clock::now();
    poll.reset();
    wakes.reset();
    std::printf("stop with %zu requests in flight or queued: %.2f s\n", inFlight, secondsSince(stopAt));

    // Again to the end: every request ends and its device is marked waiting for its next Inform.
    db.exec("UPDATE t_deploy_devices SET WAKE_FAILED = 0, FINISH_STATUS = -1 WHERE DEPLOY_TASK_ID = 1");
    wakes = std::make_unique<DueWakes>();
    const Clock::time_point again = Clock::now();
    poll = std::make_unique<TaskStatusPoll>(
        [w = wakes.get()](DbConnection* conn, long long passTime, const PassGoOn& goOn) {
          deployTaskPass(conn, passTime, goOn, w);
        },
        1);
    poll->start(pool);
    const std::string all = std::to_string(devices);
    while (db.scalar("SELECT SUM(WAKE_FAILED) FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 1") != all) {
      if (secondsSince(again) > 7200) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("all %d wakes ended and written after %.1f s (%d at once)\n", devices, secondsSince(again),
                provision::kWakeWorkerParallel);
  } else {
    std::printf("all %d wakes ended on the pass after %.1f s (%d at once)\n", devices, firstPass.load(),
                provision::kWakeParallel);
  }
  poll.reset();
  wakes.reset();
  db_close(pool);
  return 0;
}
