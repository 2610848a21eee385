// Backup task messages behind the real module, and uploaded files pushed back to operators' clients.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "server/modules/provision/backup_pusher.h"
#include "server/modules/provision/backup_return.h"
#include "server/modules/provision/tests/task_fixture.h"
#include "platform/toolbelt/process_identity.h"
#include "server/modules/common/tests/acting_operator.h"

namespace provtest {
namespace {

using BackupMessageTest = TaskTest;

// AddBackupDeviceTask: {retcode, id}.
std::vector<int> addTaskMessage(TaskTest& t, int port, const std::string& name, int type) {
  auto w = request(4, 1);
  w->addString("l", "admin");
  w->addString("name", name);
  w->addInt("type", type);
  w->addInt("ct", 100);
  w->addInt("dw", 0);
  w->addInt("dt", 0);
  w->addString("creator", "admin");
  w->addInt("status", 0);
  w->addString("dir", "C:|backup");
  w->addInt("st", 0);
  w->addInt("et", 77);
  w->addString("desc", "d");
  OperatorClient c(port);
  if (!c.send(*w)) return {};
  auto p = c.receive();
  if (!p) return {};
  (void)t;
  return TaskTest::replyInts(*p, 2);
}

// Names of the tasks that a list reply holds.
std::vector<std::string> taskNames(const std::vector<Packet>& packets) {
  std::vector<std::string> names;
  for (const Packet& p : packets) {
    FieldReader r = p.reader();
    int v = 0;
    r.readInt("t", v);
    r.readInt("n", v);
    while (r.nextSequence("task")) {
      std::string name, text;
      EXPECT_TRUE(r.readInt("id", v) && r.readString("name", name, 4096) && r.readInt("type", v) &&
                  r.readInt("ct", v) && r.readInt("dw", v) && r.readInt("dt", v) &&
                  r.readString("creator", text, 4096) && r.readInt("st", v) && r.readString("dir", text, 4096) &&
                  r.readInt("s", v) && r.readInt("e", v) && r.readString("d", text, 4096) && r.readInt("r", v) &&
                  r.readInt("seq", v) && r.readString("receivers", text, 4096));
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(BackupMessageTest, QueryByTheClientFilterText) {
  for (const char* name : {"O'Brien", "back\\slash", "plain"}) {
    auto r = addTaskMessage(*this, port_, name, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], 1);
  }
  addTaskMessage(*this, port_, "plain log", 1);
  EXPECT_EQ(addTaskMessage(*this, port_, "plain", 1), (std::vector<int>{-1, 0}));

  struct Case {
    std::string filter;
    std::vector<std::string> names;
  } cases[] = {
      {"NAME='O''Brien' AND TYPE=0", {"O'Brien"}},
      {"NAME='back\\\\slash' AND TYPE=0", {"back\\slash"}},
      {"TYPE=1", {"plain log"}},
      {"TYPE=0", {"O'Brien", "back\\slash", "plain"}},
      {"name=plain and type=0", {"plain"}},
      {"TYPE=0 OR 1=1", {}},
      {"NAME='' OR ''=''' AND TYPE=0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    OperatorClient client(port_);
    auto w = request(4, 2);
    w->addString("Content", c.filter);
    ASSERT_TRUE(client.send(*w));
    EXPECT_EQ(taskNames(readList(client)), c.names);
  }
}

TEST_F(BackupMessageTest, DevicesOverSeveralPacketsAndTheirList) {
  const auto added = addTaskMessage(*this, port_, "three packets", 0);
  ASSERT_EQ(added[0], 1);
  std::vector<int> ids;
  for (int i = 0; i < 101; ++i) ids.push_back(500 + i);
  EXPECT_EQ(sendIdList(4, 6, {0, added[1]}, ids, 50), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_devices"), 101);
  EXPECT_EQ(db_->scalar("SELECT OPERATOR FROM t_backup_operator"), "admin");
  auto log = operRowsAll();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].desc, "60261;three packets;");

  OperatorClient client(port_);
  auto w = request(4, 8);
  w->addInt("taskid", added[1]);
  ASSERT_TRUE(client.send(*w));
  std::vector<Packet> packets = readList(client);
  EXPECT_EQ(packets.size(), 21u);
  FieldReader r = packets[0].reader();
  int total = 0, number = 0, task = 0, device = 0;
  ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number) && r.nextSequence("d") && r.readInt("task", task) &&
              r.readInt("device", device));
  EXPECT_EQ(device, 500);
}

class BackupPushTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    if (HasFatalFailure()) return;
    device_ = addDevice("00AABB", "SN1");
    task_ = addBackupTask("push", 0, "C:|backup|cpe");
    std::vector<int> devices{device_};
    ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op1", task_, devices), 1);
    place_ = "task" + std::to_string(task_) + "-00AABB-SN1.cfg";
    uploaded();
    data_ = pattern(7700);
    writeFile(uploadFile(place_), data_);
  }
  // The CPE reported its upload done.
  void uploaded() { db_->exec("UPDATE t_backup_devices SET FINISH_STATUS = 4"); }
  std::string rowState() { return db_->scalar("SELECT FINISH_STATUS FROM t_backup_devices"); }
  // One pass of the hub's pusher, until the pushes it started ended and the next pass wrote what they
  // did: the number of files it handed to its workers.
  int pushPass() {
    provision::BackupPusher pusher(1);
    const int offered = pusher.offer(conn_);
    EXPECT_TRUE(qarv::test::waitFor([&] { return pusher.inFlight() == 0; }));
    pusher.offer(conn_);
    return offered;
  }
  void online(int port) {
    db_->exec("DELETE FROM t_onlineoperator");
    qarv::modules::test::insertSession(*db_, "op1", 0, "127.0.0.1", -1, port);
  }
  // A second backup task of the device ("D:|other"), whose files go to op2: its id.
  int addSecondTask() {
    int second = addBackupTask("second", 0, "D:|other");
    std::vector<int> devices{device_};
    EXPECT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op2", second, devices), 1);
    return second;
  }
  // op1's client listens at `firstPort`, op2's at `otherPort`.
  void bothOnline(int firstPort, int otherPort) {
    online(firstPort);
    qarv::modules::test::insertSession(*db_, "op2", 0, "127.0.0.1", -1, otherPort);
    db_rollback(conn_);
  }
  // The pushed file as the client assembles it.
  struct Pushed {
    std::string path, data;
    std::vector<int> totals, numbers, sizes;
  };
  static Pushed assemble(const std::vector<Packet>& packets) {
    Pushed p;
    for (const Packet& packet : packets) {
      EXPECT_EQ(packet.kind(), 4);
      EXPECT_EQ(packet.module(), 3);
      EXPECT_EQ(packet.group(), 4);
      EXPECT_EQ(packet.command(), 16);
      EXPECT_LE(packet.bytes.size(), 4096u);
      FieldReader r = packet.reader();
      int total = 0, number = 0, size = 0;
      auto chunk = std::make_unique<qarv::packet::Chunk>();
      EXPECT_TRUE(r.readInt("t", total) && r.readInt("n", number) && r.readInt("s", size) &&
                  r.readString("path", p.path, 256) && r.readChunk("data", *chunk));
      p.data.append(reinterpret_cast<const char*>(chunk->data), static_cast<size_t>(chunk->size));
      p.totals.push_back(total);
      p.numbers.push_back(number);
      p.sizes.push_back(size);
    }
    return p;
  }
  int device_ = 0;
  int task_ = 0;
  std::string place_;  // the task's upload in the upload folder
  std::string data_;
};

TEST_F(BackupPushTest, FileGoesOutInTwoChunksThenLeaves) {
  PushListener listener;
  ASSERT_NE(listener.port(), 0);
  online(listener.port());
  EXPECT_EQ(pushPass(), 1);
  const Pushed p = assemble(listener.waitFor(2));
  EXPECT_EQ(p.totals, (std::vector<int>{2, 2}));
  EXPECT_EQ(p.numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(p.sizes, (std::vector<int>{7700, 7700}));
  EXPECT_EQ(p.path, "C:|backup|cpe|00AABB-SN1.cfg");
  EXPECT_TRUE(p.data == data_);
  EXPECT_FALSE(exists(uploadFile(place_)));
  EXPECT_EQ(rowState(), "3");
}

// A file whose task row is pending waits for its CPE's report while the report may still come: the
// CPE accepted the Upload for later, or the file is new; an old one beside a task that has not
// reached its device yet goes.
TEST_F(BackupPushTest, AFileWhoseUploadIsNotReportedYetWaits) {
  struct Case {
    const char* name;
    bool accepted;  // a TransferComplete is owed
    int ageMinutes;
    bool pushed;
  } cases[] = {
      {"new file", false, 0, false},
      {"report owed for an old file", true, 60, false},
      {"old file, the task not run yet", false, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushListener listener;
    online(listener.port());
    writeFile(uploadFile(place_), data_);
    std::filesystem::last_write_time(uploadFile(place_),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(c.ageMinutes));
    db_->exec("UPDATE t_backup_devices SET FINISH_STATUS = -1");
    db_->exec("DELETE FROM t_transfer_wait");
    if (c.accepted)
      db_->exec("INSERT INTO t_transfer_wait (DEVICE_ID, COMMANDKEY, TASK_KIND, TASK_ID, SINCE) VALUES (" +
                std::to_string(device_) + ", 'bak:k', 4, " + std::to_string(task_) + ", 0)");
    db_rollback(conn_);
    EXPECT_EQ(pushPass(), c.pushed ? 1 : 0);
    EXPECT_EQ(exists(uploadFile(place_)), !c.pushed);
    EXPECT_EQ(listener.count() > 0, c.pushed);
    EXPECT_EQ(rowState(), "-1");
  }
}

TEST_F(BackupPushTest, FileStaysUntilAnOperatorListens) {
  online(qarv::test::freeTcpPort());  // logged in, but nothing listens there
  EXPECT_EQ(pushPass(), 1);
  EXPECT_TRUE(readFile(uploadFile(place_)) == data_);
  EXPECT_EQ(filesIn("httproot/upload"), 1u);  // back under its own name, nothing else beside it
  EXPECT_EQ(rowState(), "4");
  db_->exec("DELETE FROM t_onlineoperator");
  db_rollback(conn_);  // end the read snapshot: the rows changed on another connection
  EXPECT_EQ(pushPass(), 0);
  EXPECT_TRUE(exists(uploadFile(place_)));

  PushListener listener;
  online(listener.port());
  db_rollback(conn_);
  EXPECT_EQ(pushPass(), 1);
  EXPECT_TRUE(assemble(listener.waitFor(2)).data == data_);
  EXPECT_FALSE(exists(uploadFile(place_)));
}

// A row that waits for an operator's client ends only when a client took its file or the file is
// gone; a file that no client takes stays (it is the operator's data) and the row says so.
TEST_F(BackupPushTest, ARowWaitingForItsFileEndsWhenAClientTookItOrItIsGone) {
  struct Case {
    const char* name;
    std::string file;  // in the upload folder, "" none
    bool listening;    // the operator's client takes files
    std::string row;   // FINISH_STATUS|FAULTSTRING after the pass
    bool kept;         // the file is still there
  } cases[] = {
      {"file removed by hand", "", true, std::string("2|") + provision::kUploadGone, false},
      {"no client takes it", place_, false, std::string("4|") + provision::kNotTakenYet, true},
      {"claimed by a running push", ".push-" + provision::pushClaimOwner() + "-7-" + place_, false, "4|", true},
      {"a client takes it", place_, true, "3|", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/httproot/upload");
    std::filesystem::create_directories(root_ + "/httproot/upload");
    if (!c.file.empty()) writeFile(uploadFile(c.file), data_);
    PushListener listener;
    online(c.listening ? listener.port() : qarv::test::freeTcpPort());
    db_->exec("UPDATE t_backup_devices SET FINISH_STATUS = 4, FAULTSTRING = ''");
    db_rollback(conn_);
    pushPass();
    db_rollback(conn_);
    EXPECT_EQ(db_->scalar("SELECT CONCAT(FINISH_STATUS, '|', FAULTSTRING) FROM t_backup_devices"), c.row);
    EXPECT_EQ(!c.file.empty() && exists(uploadFile(c.file)), c.kept);
    if (c.listening && !c.file.empty()) {
      EXPECT_TRUE(assemble(listener.waitFor(2)).data == data_);
    }
  }
}

TEST_F(BackupPushTest, AnotherOperatorTakesTheFileWhenTheFirstIsAway) {
  PushListener listener;
  // A second receiver, as a task stored before receivers were kept holds one.
  db_->exec("INSERT INTO t_backup_operator (OPERATOR, BACKUP_TASK_ID) VALUES ('op2', " + std::to_string(task_) + ")");
  qarv::modules::test::insertSession(*db_, "op1", 0, "127.0.0.1", -1, listener.port());
  qarv::modules::test::insertSession(*db_, "op2", 0, "127.0.0.1", -1, qarv::test::freeTcpPort());
  EXPECT_EQ(pushPass(), 1);
  EXPECT_TRUE(assemble(listener.waitFor(2)).data == data_);
  EXPECT_FALSE(exists(uploadFile(place_)));
}

TEST_F(BackupPushTest, UnsafePathsAreRefused) {
  PushListener listener;
  online(listener.port());
  db_->exec("UPDATE t_backup_task SET BACKUPDIR = 'C:|..|..|etc'");
  db_rollback(conn_);
  EXPECT_EQ(pushPass(), 1);  // handed to a worker, which sends nothing
  EXPECT_TRUE(readFile(uploadFile(place_)) == data_);
  EXPECT_EQ(rowState(), "4");
  EXPECT_EQ(listener.count(), 0u);
  provision::BackupPusher pusher(1);
  EXPECT_EQ(pusher.offer(nullptr), 0);
}

// The hub's retry and the CWMP endpoint's push may meet on one file, and the device may upload again
// while its earlier file is still going out.
TEST_F(BackupPushTest, FileInPushIsTakenByOnePusherAndANewerUploadSurvivesIt) {
  // Larger than the connection's buffers, so that the push is still running while the first packet
  // is handled.
  data_ = pattern(16 * 1024 * 1024);
  writeFile(uploadFile(place_), data_);
  const size_t packets = (data_.size() - 1) / 3850 + 1;
  const std::string newer = "the device's newer configuration";
  PushListener listener;
  online(listener.port());

  std::mutex m;
  std::condition_variable cv;
  bool firstSeen = false, go = false;
  listener.onPacket([&](size_t n) {
    if (n != 1) return;
    std::unique_lock<std::mutex> lock(m);
    firstSeen = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
  });
  provision::BackupPusher first(1);
  EXPECT_EQ(first.offer(conn_), 1);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return firstSeen; }));
  }
  // A second pusher finds nothing to send: the file is taken.
  EXPECT_EQ(pushPass(), 0);
  // The depot stores an upload by renaming its finished file over the name.
  writeFile(uploadFile(".upload-new"), newer);
  std::filesystem::rename(uploadFile(".upload-new"), uploadFile(place_));
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();

  const auto received = listener.waitFor(packets);
  EXPECT_EQ(received.size(), packets);
  EXPECT_TRUE(assemble(received).data == data_);
  EXPECT_TRUE(qarv::test::waitFor([&] { return first.inFlight() == 0; }));
  // The pass that settles the delivered file, with no client to take the newer one.
  db_->exec("DELETE FROM t_onlineoperator");
  db_rollback(conn_);
  EXPECT_EQ(first.offer(conn_), 0);
  EXPECT_EQ(rowState(), "3");
  EXPECT_EQ(readFile(uploadFile(place_)), newer);
  // Nothing of the push is left behind.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/httproot/upload"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{place_});
}

// A claim stays with a process that runs: this one, or another as it started. Any other goes back under
// its name and is pushed: its process ended, its id went to a later process (or the claim is of an
// earlier boot), or it is of a hub before this one, which named only the id.
TEST_F(BackupPushTest, FileOfAPushWhoseProcessEndedIsPushedAgain) {
  const pid_t ended = fork();
  if (ended == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(ended, 0);
  const std::string endedOwner = toolbelt::processIdentity(ended);
  ASSERT_FALSE(endedOwner.empty());
  const pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(running, 0);
  kill(ended, SIGKILL);
  waitpid(ended, nullptr, 0);
  const std::string own = provision::pushClaimOwner();
  const std::string ownPid = std::to_string(getpid());
  const std::string start = own.substr(ownPid.size() + 1, own.find('.', ownPid.size() + 1) - ownPid.size() - 1);
  const std::string boot = own.substr(own.rfind('.') + 1);
  struct Case {
    const char* name;
    std::string owner;
    bool kept;
  } cases[] = {
      {"this process", own, true},
      {"another process that runs", toolbelt::processIdentity(running), true},
      {"a process that ended", endedOwner, false},
      {"its id taken by a later process", ownPid + "." + std::to_string(std::stoull(start) + 1) + "." + boot, false},
      {"of an earlier boot", ownPid + "." + start + ".0123456789abcdef0123456789abcdef", false},
      {"of a hub that named only the id", ownPid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/httproot/upload");
    std::filesystem::create_directories(root_ + "/httproot/upload");
    const std::string claim = uploadFile(".push-" + c.owner + "-3-" + place_);
    writeFile(claim, data_);
    db_->exec("UPDATE t_backup_devices SET FINISH_STATUS = 4, FAULTSTRING = ''");
    PushListener listener;
    online(listener.port());
    db_rollback(conn_);
    EXPECT_EQ(pushPass(), c.kept ? 0 : 1);
    EXPECT_EQ(exists(claim), c.kept);
    if (c.kept) {
      EXPECT_EQ(rowState(), "4");
      EXPECT_EQ(listener.count(), 0u);
    } else {
      EXPECT_TRUE(assemble(listener.waitFor(2)).data == data_);
      EXPECT_EQ(filesIn("httproot/upload"), 0u);
      EXPECT_EQ(rowState(), "3");
    }
  }
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

// A hub that stops while an operator's client still reads a large push slowly does not wait for it:
// the push ends as one not delivered, and the file and its row wait for the next start.
TEST_F(BackupPushTest, AStoppingPusherEndsItsPushesWhileTheClientStillReads) {
  data_ = pattern(16 * 1024 * 1024);
  writeFile(uploadFile(place_), data_);
  qarv::test::SilentTcpPort listening;
  online(listening.port());
  db_rollback(conn_);

  // The client: 1 KB every 10 ms, which takes minutes for the whole file.
  std::atomic<size_t> read{0};
  std::atomic<bool> reading{true};
  std::thread client([&] {
    pollfd p{listening.fd(), POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int c = accept(listening.fd(), nullptr, nullptr);
    char buf[1024];
    while (reading) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(c);
  });
  auto pusher = std::make_unique<provision::BackupPusher>(1);
  EXPECT_EQ(pusher->offer(conn_), 1);
  EXPECT_TRUE(qarv::test::waitFor([&] { return read > 0; }));
  pusher.reset();
  EXPECT_LT(read.load(), data_.size());
  reading = false;
  client.join();
  EXPECT_TRUE(readFile(uploadFile(place_)) == data_);
  EXPECT_EQ(rowState(), "4");
}

// Two backup tasks of one device keep two uploads: each waits in its task's place and goes, with its
// own bytes, to the client of its own task's operator, into that task's folder.
TEST_F(BackupPushTest, TwoTasksOfOneDeviceEachDeliverTheirOwnUpload) {
  const int second = addSecondTask();
  uploaded();
  const std::string secondPlace = "task" + std::to_string(second) + "-00AABB-SN1.cfg";
  const std::string secondData = "the second task's 270 bytes" + std::string(243, 'x');
  writeFile(uploadFile(secondPlace), secondData);
  PushListener first, other;
  bothOnline(first.port(), other.port());
  EXPECT_EQ(pushPass(), 2);
  const Pushed one = assemble(first.waitFor(2)), two = assemble(other.waitFor(1));
  EXPECT_EQ(one.path, "C:|backup|cpe|00AABB-SN1.cfg");
  EXPECT_TRUE(one.data == data_);
  EXPECT_EQ(two.path, "D:|other|00AABB-SN1.cfg");
  EXPECT_EQ(two.data, secondData);
  EXPECT_EQ(first.count(), 2u);
  EXPECT_EQ(other.count(), 1u);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(FINISH_STATUS) FROM t_backup_devices"), "3,3");
  EXPECT_EQ(filesIn("httproot/upload"), 0u);
}

// An upload stored under the device's name alone (an Upload given before each task had its place)
// goes to the places of the tasks whose rows wait for a file; a task's own upload there stands.
TEST_F(BackupPushTest, AnUploadUnderTheDeviceNameGoesToTheTasksThatWaitForIt) {
  struct Case {
    const char* name;
    bool ownUpload;  // the first task's own upload is there too
  } cases[] = {{"only the device's file", false}, {"beside the task's own upload", true}};
  const int second = addSecondTask();
  const std::string older = "the file uploaded under the device's name";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/httproot/upload");
    std::filesystem::create_directories(root_ + "/httproot/upload");
    writeFile(uploadFile("00AABB-SN1.cfg"), older);
    if (c.ownUpload) writeFile(uploadFile(place_), data_);
    db_->exec("UPDATE t_backup_devices SET FINISH_STATUS = 4, FAULTSTRING = ''");
    PushListener first, other;
    bothOnline(first.port(), other.port());
    EXPECT_EQ(pushPass(), 2);
    EXPECT_EQ(assemble(first.waitFor(c.ownUpload ? 2 : 1)).data, c.ownUpload ? data_ : older);
    EXPECT_EQ(assemble(other.waitFor(1)).data, older);
    EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(FINISH_STATUS) FROM t_backup_devices"), "3,3");
    EXPECT_EQ(filesIn("httproot/upload"), 0u);
  }
}

TEST_F(BackupPushTest, ADeletedTaskTakesItsWaitingUploadAlong) {
  const int second = addBackupTask("second", 0, "D:|other");
  const std::string secondPlace = "task" + std::to_string(second) + "-00AABB-SN1.cfg";
  writeFile(uploadFile(secondPlace), "kept");
  EXPECT_EQ(TBackupDeviceTask::deleteForID(conn_, task_), 1);
  EXPECT_FALSE(exists(uploadFile(place_)));
  EXPECT_TRUE(exists(uploadFile(secondPlace)));
}

TEST_F(BackupPushTest, EmptyFileIsOnePacket) {
  writeFile(uploadFile(place_), "");
  PushListener listener;
  online(listener.port());
  EXPECT_EQ(pushPass(), 1);
  const Pushed p = assemble(listener.waitFor(1));
  EXPECT_EQ(p.totals, std::vector<int>{1});
  EXPECT_EQ(p.sizes, std::vector<int>{0});
  EXPECT_FALSE(exists(uploadFile(place_)));
}

}  // namespace
}  // namespace provtest

namespace provtest {
namespace {

// AddBackupTaskDevices in one packet; with `probe`, a list request follows on the same connection and
// its answer (which comes only after the handler ended) is returned instead.
std::optional<Packet> addBackupDevices(int port, int taskId, const std::vector<int>& ids, int replyWanted) {
  OperatorClient c(port);
  auto w = request(4, 6, 1, replyWanted);
  w->addInt("total", 1);
  w->addInt("number", 1);
  w->addString("l", "admin");
  w->addInt("op", 0);
  w->addInt("task", taskId);
  for (size_t i = 0; i < ids.size(); ++i) {
    w->addSequence("s", static_cast<int>(i + 1));
    w->addInt("id", ids[i]);
  }
  if (!c.send(*w)) return std::nullopt;
  auto probe = request(4, 3);
  if (!c.send(*probe)) return std::nullopt;
  return c.receive();
}

// ModifyBackupDeviceTask as the modify dialog sends it, with the client's copy of status and times:
// {retcode, id}.
std::vector<int> modifyTaskMessage(int port, int taskId, const std::string& dir, int status) {
  auto w = request(4, 7);
  w->addString("l", "admin");
  w->addInt("taskid", taskId);
  w->addString("name", "kept");
  w->addInt("type", 0);
  w->addInt("ct", 100);
  w->addInt("dw", 1);
  w->addInt("dt", 90);
  w->addString("creator", "admin");
  w->addInt("status", status);
  w->addString("dir", dir);
  w->addInt("st", 5);
  w->addInt("et", 6);
  w->addString("desc", "changed");
  OperatorClient c(port);
  if (!c.send(*w)) return {};
  auto p = c.receive();
  if (!p) return {};
  return TaskTest::replyInts(*p, 2);
}

TEST_F(BackupMessageTest, ModifyKeepsTheStoredStatusTimesAndResult) {
  const int task = addBackupTask("kept", 0, "C:|backup", 4);
  db_->exec("UPDATE t_backup_task SET RESULT = 2, STARTTIME = 1000, ENDTIME = 2000 WHERE ID = " +
            std::to_string(task));
  EXPECT_EQ(modifyTaskMessage(port_, task, "C:|backup", 0), (std::vector<int>{1, task}));
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, STARTTIME, ENDTIME, DISPATCHWAY, DISPATCHTIME, "
                        "DESCRIPTION) FROM t_backup_task WHERE ID = " + std::to_string(task)),
            "4 2 1000 2000 1 90 changed");
}

TEST_F(BackupMessageTest, ReceiverStaysWhenDevicesChangeAndMovesWithANewFolder) {
  const int task = addBackupTask("kept", 0, "C:|backup");
  db_->exec("INSERT INTO t_backup_operator (OPERATOR, BACKUP_TASK_ID) VALUES ('op1', " + std::to_string(task) + ")");
  auto receivers = [&] {
    return db_->scalar("SELECT GROUP_CONCAT(OPERATOR ORDER BY OPERATOR) FROM t_backup_operator WHERE BACKUP_TASK_ID = " +
                       std::to_string(task));
  };
  // The modify dialog rewrites the devices: delete them all, add the new list (operation 1), as admin.
  EXPECT_EQ(modifyTaskMessage(port_, task, "C:|backup", 0), (std::vector<int>{1, task}));
  {
    OperatorClient c(port_);
    auto w = request(4, 9);
    w->addString("l", "admin");
    w->addInt("id", task);
    ASSERT_TRUE(c.send(*w));
    auto p = c.receive();
    ASSERT_TRUE(p);
    EXPECT_EQ(replyInts(*p, 1)[0], 1);
  }
  EXPECT_EQ(receivers(), "op1");
  EXPECT_EQ(sendIdList(4, 6, {1, task}, {501, 502}, 50), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_devices WHERE BACKUP_TASK_ID = " + std::to_string(task)), 2);
  EXPECT_EQ(receivers(), "op1") << "the files still go where the folder is";

  // Another folder is one on the modifying operator's computer.
  EXPECT_EQ(modifyTaskMessage(port_, task, "D:|other", 0), (std::vector<int>{1, task}));
  EXPECT_EQ(receivers(), "admin");

  // A new task without a receiver gets the operator who gives it its devices.
  const int fresh = addBackupTask("fresh", 0);
  EXPECT_EQ(sendIdList(4, 6, {0, fresh}, {503}, 50), 1);
  EXPECT_EQ(db_->scalar("SELECT OPERATOR FROM t_backup_operator WHERE BACKUP_TASK_ID = " + std::to_string(fresh)),
            "admin");
}

TEST_F(BackupMessageTest, DevicesAreWokenOnlyWhenTheReplyIsWanted) {
  CpeStandIn cpe("u", "p");
  const int device = addDevice("00AABB", "SN1", cpe.url("/cr"), "u", "p");
  const int gone = addDevice("00AABB", "SN2", "http://127.0.0.1:" + std::to_string(qarv::test::freeTcpPort()) + "/",
                             "u", "p");
  const int quiet = addBackupTask("quiet", 0);
  const int woken = addBackupTask("woken", 0);

  auto first = addBackupDevices(port_, quiet, {device, gone}, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command(), 3);  // no reply of its own
  EXPECT_EQ(cpe.acceptedTotal(), 0u);
  EXPECT_EQ(finish("t_backup_devices", "BACKUP_TASK_ID", quiet, gone), "-1");

  auto second = addBackupDevices(port_, woken, {device, gone}, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->command(), 6);
  EXPECT_EQ(replyInts(*second, 1)[0], 1);
  stopServer();
  EXPECT_EQ(cpe.accepted("/cr"), 1);
  EXPECT_EQ(finishAndWake("t_backup_devices", "BACKUP_TASK_ID", woken, device), "-1 0");
  EXPECT_EQ(finishAndWake("t_backup_devices", "BACKUP_TASK_ID", woken, gone), "-1 1");  // waits for its Inform
  EXPECT_EQ(finishAndWake("t_backup_devices", "BACKUP_TASK_ID", quiet, gone), "-1 0");  // other tasks untouched
  EXPECT_EQ(db_->rowCount("SELECT * FROM " + operTable()), 2);
}

TEST_F(BackupMessageTest, SuspendedTaskIsNotWoken) {
  CpeStandIn cpe("u", "p");
  const int device = addDevice("00AABB", "SN1", cpe.url("/cr"), "u", "p");
  const int held = addBackupTask("held", 0, "C:|b", 3);
  auto reply = addBackupDevices(port_, held, {device}, 1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(replyInts(*reply, 1)[0], 1);
  stopServer();
  EXPECT_EQ(cpe.acceptedTotal(), 0u);
  EXPECT_EQ(finish("t_backup_devices", "BACKUP_TASK_ID", held, device), "-1");
}

}  // namespace
}  // namespace provtest
