// Uploaded backups on their way to the operator's client through the real hub, CWMP endpoint and
// file depot: a client that reads slowly and goes away, or reads all and does not take it, keeps the
// file and its task unfinished until a later push is read whole; CPE sessions never wait for those
// pushes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/wirelink/packet_reader.h"
#include "tests/e2e/road_stage.h"

namespace e2e {
namespace {

// An operator client's push listener driven by hand: what it reads, when, and how it ends each push.
class HandListener {
 public:
  HandListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~HandListener() {
    for (int c : open_) close(c);
    close(fd_);
  }
  // The next push connection; -1 when none came within the wait.
  int accept(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) open_.push_back(c);
    return c;
  }
  // The next push of a backup file, read up to its first fragment's header (into `head`); pushes of
  // anything else (device states, inventory notices) are read and ended on the way. -1 when none came
  // within the wait.
  int acceptBackupPush(int waitMs, std::string& head) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const int c = accept(static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (c < 0) return -1;
      head = read(c, 8);  // the session packet
      if (head.size() == 8) head += read(c, (static_cast<size_t>(static_cast<unsigned char>(head[6])) << 8 |
                                            static_cast<unsigned char>(head[7])) - 8);
      const std::string next = read(c, 8);
      head += next;
      if (next.size() == 8 && next[0] == 4 && next[1] == 3 && next[2] == 4 && next[3] == 16) return c;
      read(c, SIZE_MAX);
      end(c);
    }
  }
  // Reads `n` bytes (fewer when the push ends first); the bytes.
  static std::string read(int c, size_t n) {
    std::string out;
    char buf[16384];
    while (out.size() < n) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      const ssize_t got = recv(c, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Reads `n` bytes as a slow client does, 8 KB every 50 ms: the hub has long written the last of
  // them to its socket when the client still has much to read.
  static void readSlowly(int c, size_t n) {
    for (size_t done = 0; done < n;) {
      const std::string got = read(c, std::min<size_t>(8192, n - done));
      if (got.empty()) return;
      done += got.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Gone as a client killed or refusing goes: a reset, whatever it left unread.
  void reset(int c) {
    linger hard{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    forget(c);
  }
  // Ended in order, as the client ends a push it stored.
  void end(int c) { forget(c); }
  int port = 0;

 private:
  void forget(int c) {
    close(c);
    open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
  }
  int fd_ = -1;
  std::vector<int> open_;
};

// The file the packets of one push carry (the session packet before them is skipped); empty when
// they do not hold a whole file.
std::string pushedFile(const std::string& bytes) {
  std::string file;
  int total = -1, last = 0;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const size_t length = static_cast<size_t>(p[6]) << 8 | p[7];
    if (length < 8 || at + length > bytes.size()) return {};
    if (p[0] == 4 && p[1] == 3 && p[2] == 4 && p[3] == 16) {
      qarv::packet::FieldReader r({}, p, static_cast<int>(length));
      int number = 0, size = 0;
      std::string path;
      auto chunk = std::make_unique<qarv::packet::Chunk>();
      if (!r.readInt("total", total) || !r.readInt("number", number) || !r.readInt("size", size) ||
          !r.readString("path", path, 4096) || !r.readChunk("data", *chunk) || number != last + 1)
        return {};
      last = number;
      file.append(reinterpret_cast<const char*>(chunk->data), static_cast<size_t>(chunk->size));
    }
    at += length;
  }
  return last == total ? file : std::string();
}

class BackupDelivery : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    wake.setCredentials(kWakeUser, kWakePassword);
    ASSERT_NE(wake.start(), 0);
  }

  std::unique_ptr<qarv::testcpe::TestCpe> bootedCpe(const std::string& serial) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
    auto cpe = std::make_unique<qarv::testcpe::TestCpe>(config);
    cpe->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", wake.urlFor(serial));
    auto boot = cpe->runSession({"0 BOOTSTRAP", "1 BOOT"});
    EXPECT_TRUE(boot.ok) << boot.error;
    return cpe;
  }

  enum class Upload { Put, Form, None };
  // The CPE's periodic session takes its Upload, the bytes go to the depot as `how` says and the next
  // session reports the transfer done; false when a step failed.
  static bool uploadAndReport(qarv::testcpe::TestCpe& cpe, const std::string& bytes, Upload how = Upload::Put) {
    auto session = cpe.runSession({"2 PERIODIC"});
    if (!session.ok) return false;
    for (const auto& rpc : session.rpcs) {
      if (rpc.method != "Upload") continue;
      if (how != Upload::None) {
        auto sent = how == Upload::Form ? cpe.sendForm(rpc, bytes) : cpe.send(rpc, bytes);
        if (!sent.ok || sent.status / 100 != 2) return false;
      }
      return cpe.reportTransferComplete(rpc).ok;
    }
    return false;
  }

  std::string rowOf(int task, const std::string& serial) {
    return db.scalar("SELECT FINISH_STATUS FROM t_backup_devices WHERE BACKUP_TASK_ID=" + std::to_string(task) +
                     " AND DEVICE_ID=" + deviceIdOf(serial));
  }
  std::string taskState(int task) {
    return db.scalar("SELECT CONCAT(STATUS, '/', RESULT) FROM t_backup_task WHERE ID=" + std::to_string(task));
  }
  // The upload is still in the depot's folder: under its name, or taken by a push that runs.
  bool uploadKept(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator(tree.path("httproot/upload"))) {
      const std::string f = e.path().filename().string();
      if (f == name || (f.rfind(".push-", 0) == 0 && f.size() > name.size() &&
                        f.compare(f.size() - name.size(), name.size(), name) == 0))
        return true;
    }
    return false;
  }

  qarv::testcpe::ConnectionRequestListener wake;
};

TEST_F(BackupDelivery, AClientThatDoesNotTakeThePushWholeLeavesTheFileAndTheTaskOpenUntilOneDoes) {
  struct Case {
    const char* name;
    size_t leftUnread;  // bytes of the push the client never reads (0: it reads to the end)
    bool slowly;        // reads as a slow client does
    bool stalls;        // then reads no more until the hub gives the push up
  } cases[] = {
      {"reads slowly, then goes away", 8 * 1024, true, false},
      {"reads every byte but does not take the file", 0, false, false},
      {"stops reading before the end", 8 * 1024, false, true},
  };
  HandListener client;
  ASSERT_NE(client.port, 0);
  OperatorSession op(hubPort, "admin");
  ASSERT_EQ(op.logIn(kAdminPassword, client.port), 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string serial = "SLOW" + std::to_string(++n);
    auto cpe = bootedCpe(serial);
    const int task = op.backupTask("slow-" + std::to_string(n), "C:|backup", {std::stoi(deviceIdOf(serial))});
    ASSERT_NE(task, 0);
    const std::string bytes = imageBytes(1024 * 1024 + 777);
    const std::string name = "task" + std::to_string(task) + "-00AABB-" + serial + ".cfg";
    ASSERT_TRUE(uploadAndReport(*cpe, bytes));

    // The first push: part of it read, then the client goes.
    std::string head;
    const int first = client.acceptBackupPush(kRoadMs, head);
    ASSERT_GE(first, 0);
    if (c.slowly)
      HandListener::readSlowly(first, bytes.size() - c.leftUnread);
    else
      HandListener::read(first, c.leftUnread ? bytes.size() - c.leftUnread : SIZE_MAX);
    EXPECT_EQ(rowOf(task, serial), "4");  // uploaded, not delivered
    EXPECT_NE(taskState(task), "4/2");
    EXPECT_TRUE(uploadKept(name));
    if (c.stalls) {
      // The hub gives the file back under its name once the client took nothing for a while.
      const std::string upload = tree.path("httproot/upload/" + name);
      EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(upload) || rowOf(task, serial) != "4"; }, kRoadMs));
      EXPECT_EQ(rowOf(task, serial), "4");
      EXPECT_TRUE(std::filesystem::exists(upload));
    }
    client.reset(first);

    // Pushed again; while that push is unread the task is not successful.
    const int second = client.acceptBackupPush(kRoadMs, head);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(uploadKept(name));
    EXPECT_EQ(rowOf(task, serial), "4");
    const std::string received = head + HandListener::read(second, SIZE_MAX);
    client.end(second);
    EXPECT_TRUE(pushedFile(received) == bytes) << received.size() << " bytes read";
    EXPECT_TRUE(waitFor([&] { return taskState(task) == "4/2"; }, kRoadMs)) << taskState(task);
    EXPECT_EQ(rowOf(task, serial), "3");
    EXPECT_FALSE(uploadKept(name));
  }
}

TEST_F(BackupDelivery, AnUploadAsAFormArrivesAsItsFileAndOneReportedDoneWithoutAFileFails) {
  PushListener pushes;
  ASSERT_NE(pushes.port(), 0);
  OperatorSession op(hubPort, "admin");
  ASSERT_EQ(op.logIn(kAdminPassword, pushes.port()), 1);
  struct Case {
    const char* serial;
    Upload how;
    const char* row;    // the device's row once the task ended
    const char* fault;  // its FAULTSTRING
    const char* task;   // STATUS/RESULT
  } cases[] = {
      {"FORM1", Upload::Form, "3", "", "4/2"},
      {"NOFILE1", Upload::None, "2", "no file received", "4/0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto cpe = bootedCpe(c.serial);
    const int task = op.backupTask("form-" + std::to_string(++n), "C:|backup", {std::stoi(deviceIdOf(c.serial))});
    ASSERT_NE(task, 0);
    const std::string bytes = "configuration of " + std::string(c.serial) + "\r\n--not a boundary\r\n";
    ASSERT_TRUE(uploadAndReport(*cpe, bytes, c.how));
    EXPECT_TRUE(waitFor([&] { return taskState(task) == c.task; }, kRoadMs)) << taskState(task);
    EXPECT_EQ(rowOf(task, c.serial), c.row);
    EXPECT_EQ(db.scalar("SELECT FAULTSTRING FROM t_backup_devices WHERE BACKUP_TASK_ID=" + std::to_string(task)),
              c.fault);
    const auto files = pushes.files();
    const auto pushed = files.find("C:|backup|00AABB-" + std::string(c.serial) + ".cfg");
    if (c.how == Upload::None) {
      EXPECT_TRUE(pushed == files.end());
    } else {
      ASSERT_TRUE(pushed != files.end());
      EXPECT_EQ(pushed->second.bytes, bytes);
    }
  }
}

// Two backup tasks of one device, each for another operator: one session gives the CPE two Uploads of
// two places, both files wait in the depot while no client takes them, and each then reaches its own
// operator's client with its own bytes, in its task's folder under the device's name.
TEST_F(BackupDelivery, TwoTasksOfOneDeviceKeepTheirUploadsUntilEachReachesItsOperator) {
  constexpr char kDeskPassword[] = "Desk-Bee-42";
  addOperator("deskbee", kDeskPassword, {"CFG", "CFG_BACK", "CFG_BACK_VIEW", "CFG_BACK_MOD"});
  const std::string serial = "TWOTASK1";
  auto cpe = bootedCpe(serial);
  const int device = std::stoi(deviceIdOf(serial));
  // The first operator's client is away: nothing listens at its port.
  OperatorSession admin(hubPort, "admin");
  ASSERT_EQ(admin.logIn(kAdminPassword, qarv::test::freeTcpPort()), 1);
  const int first = admin.backupTask("first", "C:|first", {device});
  const int second = admin.backupTask("second", "C:|second", {device});
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  // The second task's files go to the other operator, who is not logged in yet.
  db.exec("UPDATE t_backup_operator SET OPERATOR = 'deskbee' WHERE BACKUP_TASK_ID = " + std::to_string(second));

  const std::map<int, std::string> bytes{{first, imageBytes(10269)}, {second, std::string(270, 's')}};
  auto session = cpe->runSession({"2 PERIODIC"});
  ASSERT_TRUE(session.ok) << session.error;
  std::vector<qarv::testcpe::RpcSeen> uploads;
  for (const auto& rpc : session.rpcs)
    if (rpc.method == "Upload") uploads.push_back(rpc);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[0].fields.at("URL"), uploads[1].fields.at("URL"));
  for (const auto& rpc : uploads) {
    const int task = rpc.fields.at("URL").find("/upload/task" + std::to_string(first) + "-") != std::string::npos
                         ? first
                         : second;
    auto sent = cpe->send(rpc, bytes.at(task));
    ASSERT_TRUE(sent.ok && sent.status / 100 == 2) << sent.status;
  }
  for (const auto& rpc : uploads) ASSERT_TRUE(cpe->reportTransferComplete(rpc).ok);

  // Both wait, each in its own place with its own bytes.
  for (const auto& [task, data] : bytes) {
    SCOPED_TRACE(task);
    const std::string place = "task" + std::to_string(task) + "-00AABB-" + serial + ".cfg";
    EXPECT_TRUE(waitFor([&] { return rowOf(task, serial) == "4"; }, kRoadMs)) << rowOf(task, serial);
    EXPECT_TRUE(uploadKept(place));
    const std::string file = tree.path("httproot/upload/" + place);
    EXPECT_TRUE(waitFor(
        [&] { return std::filesystem::exists(file) && tree.readFile("httproot/upload/" + place) == data; }, kRoadMs));
  }

  // Both operators' clients listen now: each takes its own task's file.
  PushListener adminClient, deskClient;
  ASSERT_EQ(admin.logOut(), 1);
  ASSERT_EQ(admin.logIn(kAdminPassword, adminClient.port()), 1);
  OperatorSession desk(hubPort, "deskbee");
  ASSERT_EQ(desk.logIn(kDeskPassword, deskClient.port()), 1);
  const std::string name = "00AABB-" + serial + ".cfg";
  const std::map<int, std::pair<PushListener*, std::string>> receivers{
      {first, {&adminClient, "C:|first|" + name}}, {second, {&deskClient, "C:|second|" + name}}};
  for (const auto& [task, to] : receivers) {
    SCOPED_TRACE(task);
    EXPECT_TRUE(waitFor([&] { return rowOf(task, serial) == "3"; }, kRoadMs)) << rowOf(task, serial);
    const auto files = to.first->files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files.begin()->first, to.second);
    EXPECT_TRUE(files.begin()->second.complete);
    EXPECT_TRUE(files.begin()->second.bytes == bytes.at(task)) << files.begin()->second.bytes.size() << " bytes";
    EXPECT_FALSE(uploadKept("task" + std::to_string(task) + "-" + name));
  }
}

TEST_F(BackupDelivery, CpeSessionsGoOnWhilePushesToAClientThatReadsNothingAreHeld) {
  constexpr int kUploads = 12;
  HandListener client;
  ASSERT_NE(client.port, 0);
  OperatorSession op(hubPort, "admin");
  ASSERT_EQ(op.logIn(kAdminPassword, client.port), 1);
  std::vector<std::unique_ptr<qarv::testcpe::TestCpe>> cpes;
  std::vector<int> ids;
  for (int i = 0; i < kUploads; ++i) {
    cpes.push_back(bootedCpe("HELD" + std::to_string(i)));
    ids.push_back(std::stoi(deviceIdOf("HELD" + std::to_string(i))));
  }
  const int task = op.backupTask("held", "C:|backup", ids);
  ASSERT_NE(task, 0);
  const std::string bytes = imageBytes(1024 * 1024);
  // Every CPE's upload and TransferComplete go through while the pushes wait for the client.
  for (auto& cpe : cpes) EXPECT_TRUE(uploadAndReport(*cpe, bytes));
  std::string head;
  std::vector<int> held;
  const int firstHeld = client.acceptBackupPush(kRoadMs, head);
  ASSERT_GE(firstHeld, 0) << "no backup push reached the client";
  held.push_back(firstHeld);

  // A plain Inform of another CPE is answered while those pushes are held unread.
  auto other = bootedCpe("PLAIN1");
  auto periodic = other->runSession({"2 PERIODIC"});
  EXPECT_TRUE(periodic.ok) << periodic.error;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=3"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=4"), std::to_string(kUploads));

  // The client reads: every file is delivered and the task ends successful.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    for (int c : held) {
      HandListener::read(c, SIZE_MAX);
      client.end(c);
    }
    while (reading) {
      const int c = client.accept(100);
      if (c < 0) continue;
      HandListener::read(c, SIZE_MAX);
      client.end(c);
    }
  });
  EXPECT_TRUE(waitFor([&] { return taskState(task) == "4/2"; }, 3 * kRoadMs)) << taskState(task);
  reading = false;
  reader.join();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=3"), std::to_string(kUploads));
}

}  // namespace
}  // namespace e2e
