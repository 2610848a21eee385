// Pushed backup files behind the client's real push listener: from the real provisioning module's
// pusher after a real login and AddBackupTaskDevices, into the folders of the tasks whose files the
// module sends this operator (whoever made them), and from peers that send what the module would not (paths that climb out, wrong names, short or long files, cut pushes, another
// address bound to 127.0.0.2).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/toolbelt/secrets.h"
#include "plugins/host/hub_session.h"
#include "platform/wirelink/session_packet.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/host/standalone_context.h"
#include "client/shell/pushlistener.h"
#include "platform/datavault/datavault.h"
#include "platform/toolbelt/log.h"
#include "platform/wirelink/packet_writer.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/tests/provision_hub.h"
#include "server/modules/provision/backup_pusher.h"
#include "server/modules/provision/paths.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace provision_test {
namespace {

namespace fs = std::filesystem;
using qarv::packet::PacketWriter;

constexpr int kChunk = 3850;

struct Fragment {
  int count, number, size;
  std::string path, data;
  uint8_t group = 4, command = 16;
};

Bytes packetOf(const Fragment& f) {
  PacketWriter w({});
  w.setHeader(4, 3, f.group, f.command, 0);
  w.addInt("count", f.count);
  w.addInt("number", f.number);
  w.addInt("size", f.size);
  w.addString("path", f.path);
  w.addBitString("data", f.data.data(), static_cast<int>(f.data.size()));
  const unsigned char* p = w.finish();
  return {p, p + w.length()};
}

// The fragments of `data` as the module cuts them.
std::vector<Bytes> pushOf(const std::string& path, const std::string& data) {
  const int count = data.empty() ? 1 : static_cast<int>((data.size() - 1) / kChunk + 1);
  std::vector<Bytes> packets;
  for (int n = 1; n <= count; ++n)
    packets.push_back(packetOf({count, n, static_cast<int>(data.size()), path,
                                data.substr(static_cast<std::size_t>(n - 1) * kChunk, kChunk)}));
  return packets;
}

// A peer that connects from `source` and sends the packets, then closes.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

bool sendFrom(const char* source, int port, const std::vector<Bytes>& packets) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  // A push opens with the value derived from the session's secret, as the server side's pushes do.
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(3, toolbelt::pushSecretOf(kSecret));
  ok = ok && ::send(fd, session.data(), session.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(session.size());
  for (const Bytes& p : packets)
    ok = ok && ::send(fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
  ::close(fd);
  return ok;
}

class PushedBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(hub.hubPort(), 0);
    logDir = qarv::test::makeTempDir("provlog");
    set_logfile_path(logDir.c_str());
    setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
    context.hubHost = kHubHost;
    context.listenFamily = 1;
    context.listenAddress = "0.0.0.0";
    context.listenMinPort = qarv::test::freeTcpPort();
    context.listenMaxPort = context.listenMinPort + 40;
    context.maxConnection = 10;
    openListenServer(context);
    ASSERT_NE(context.listenPort, 0);
    context.SetSessionSecret(kSecret);
    folder = qarv::test::makeTempDir("provpush");
    // Files are written only into folders of the backup tasks whose files go to this operator.
    ASSERT_EQ(hub.logIn(kOperator, hub.adminPassword(), context.listenPort), 1);
    context.hubPort = hub.port();
    context.loginName = kOperator;
    addTask("Folder", folder);
    addTask("Sub", folder + "|sub");
  }
  // A task of one device made by `login` (in that operator's session), who receives its files; its id.
  int addTask(const std::string& name, const std::string& backupDir, const std::string& login = kOperator) {
    hub.actAs(login);
    BackupDeviceTaskData task;
    task.name = name;
    task.creator = login;
    task.backupDir = backupDir;
    EXPECT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), login, task), 1);
    DeviceData device;
    device.id = hub.addDevice("00AABB", "RCV-" + name);
    EXPECT_EQ(addBackupTaskDevicesRequest(kHubHost, hub.port(), login, 0, task.id, {device}), 1);
    hub.actAs(kOperator);
    return task.id;
  }
  void TearDown() override { closeListenServer(); }

  // Lines of the client's log (the listener's and the receiver's outcomes).
  int logLines() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(logDir)) {
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) n += line.find("client") != std::string::npos;
    }
    return n;
  }
  std::string logText() {
    std::string all;
    for (const auto& e : fs::directory_iterator(logDir)) all += readFile(e.path());
    return all;
  }
  // Sends one push and waits until its outcome reached the log.
  void push(const std::vector<Bytes>& packets, const char* source = "127.0.0.1") {
    const int before = logLines();
    ASSERT_TRUE(sendFrom(source, context.listenPort, packets));
    ASSERT_TRUE(qarv::test::waitFor([&] { return logLines() > before; })) << logText();
  }

  ProvisionHub hub;
  StandaloneContext context;
  std::string logDir, folder;
};

TEST_F(PushedBackups, WholeFilesArriveAndEverythingElseWritesNothing) {
  const std::string name = "A1B2C3-SN0001.cfg";
  const std::string target = folder + "/" + name;
  const std::string data = pattern(kChunk + 1);
  push(pushOf(folder + "|" + name, data));
  EXPECT_TRUE(readFile(target) == data);
  push(pushOf(folder + "|A1B2C3-SN0001.log", ""));
  EXPECT_TRUE(fs::exists(folder + "/A1B2C3-SN0001.log"));
  EXPECT_EQ(fs::file_size(folder + "/A1B2C3-SN0001.log"), 0u);

  fs::create_directories(folder + "/sub");
  std::ofstream(folder + "/outside.txt") << "not a backup";
  // A task's folder that another program turned into a link to a folder of its choice.
  const std::string elsewhere = qarv::test::makeTempDir("provelsewhere");
  fs::create_symlink(elsewhere, folder + "/linked");
  addTask("Linked", folder + "|linked");
  fs::create_symlink(folder + "/outside.txt", folder + "/sub/A1B2C3-SN0002.cfg");
  std::vector<Bytes> tooLong = pushOf(folder + "|sub|A1B2C3-SN0003.cfg", pattern(20));
  tooLong = {packetOf({1, 1, 10, folder + "|sub|A1B2C3-SN0003.cfg", pattern(20)})};
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    const char* source;
  } cases[] = {
      {"folder that climbs out", pushOf("..|x.cfg", "x"), "127.0.0.1"},
      {"climbing folder piece", pushOf(folder + "|sub|..|A1B2C3-SN0003.cfg", "x"), "127.0.0.1"},
      {"not a backup name", pushOf(folder + "|sub|A1B2C3-SN1.sh", "x"), "127.0.0.1"},
      {"missing folder", pushOf(folder + "|gone|A1B2C3-SN0003.cfg", "x"), "127.0.0.1"},
      {"absolute folder no task names", pushOf(fs::path(folder).parent_path().string() + "|A1B2C3-SN0003.cfg", "x"),
       "127.0.0.1"},
      {"task folder turned into a link", pushOf(folder + "|linked|A1B2C3-SN0003.cfg", "x"), "127.0.0.1"},
      {"20 bytes for size 10", tooLong, "127.0.0.1"},
      {"symbolic link as target", pushOf(folder + "|sub|A1B2C3-SN0002.cfg", "x"), "127.0.0.1"},
      {"peer bound to 127.0.0.2", pushOf(folder + "|sub|A1B2C3-SN0003.cfg", "x"), "127.0.0.2"},
      {"first fragment missing",
       {packetOf({2, 2, 5000, folder + "|sub|A1B2C3-SN0003.cfg", "x"})}, "127.0.0.1"},
      {"fragments out of step",
       {pushOf(folder + "|sub|A1B2C3-SN0003.cfg", pattern(3 * kChunk))[0],
        pushOf(folder + "|sub|A1B2C3-SN0003.cfg", pattern(3 * kChunk))[2]},
       "127.0.0.1"},
      {"path changing between fragments",
       {pushOf(folder + "|sub|A1B2C3-SN0003.cfg", pattern(2 * kChunk))[0],
        pushOf(folder + "|A1B2C3-SN0003.cfg", pattern(2 * kChunk))[1]},
       "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push(c.packets, c.source);
    EXPECT_EQ(filesIn(folder + "/sub"), (std::vector<std::string>{"A1B2C3-SN0002.cfg"}));
    EXPECT_EQ(readFile(folder + "/outside.txt"), "not a backup");
  }
  EXPECT_FALSE(fs::exists(folder + "/A1B2C3-SN0003.cfg"));
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "x.cfg"));
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "A1B2C3-SN0003.cfg"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PushedBackups, ACutPushKeepsTheOlderBackup) {
  const std::string target = folder + "/A1B2C3-SN0001.cfg";
  std::ofstream(target) << "older backup";
  const std::vector<Bytes> all = pushOf(folder + "|A1B2C3-SN0001.cfg", pattern(3 * kChunk - 5));
  push({all[0]});
  EXPECT_EQ(readFile(target), "older backup");
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"A1B2C3-SN0001.cfg"})) << "no temporary file left";
  push(all);
  EXPECT_TRUE(readFile(target) == pattern(3 * kChunk - 5));
}

TEST_F(PushedBackups, TheReceiverChecksTheSenderItselfAndIgnoresOtherCommands) {
  // The listener lets 127.0.0.2 in with the secret; the receiver still takes files only from the
  // hub's address.
  push(pushOf(folder + "|A1B2C3-SN0001.cfg", "x"), "127.0.0.2");
  EXPECT_TRUE(filesIn(folder).empty());
  EXPECT_NE(logText().find("not the hub's address"), std::string::npos);

  // 4/15 and 3/16 are not the backup file: on one connection with a marker push behind them.
  Fragment other{1, 1, 1, folder + "|A1B2C3-SN0009.cfg", "x"};
  other.command = 15;
  Fragment group3 = other;
  group3.group = 3;
  group3.command = 16;
  std::vector<Bytes> packets{packetOf(other), packetOf(group3)};
  for (const Bytes& p : pushOf(folder + "|A1B2C3-MARK.cfg", "m")) packets.push_back(p);
  push(packets);
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"A1B2C3-MARK.cfg"}));
}

// The folders are those of the tasks whose files the module sends this operator: the operator who
// chose a task's folder last receives it, whoever made the task.
TEST_F(PushedBackups, FilesGoOnlyIntoTheFoldersOfTheTasksThisOperatorReceives) {
  hub.addOperator("bea", "Bea-Pass-77");
  ASSERT_EQ(hub.logIn("bea", "Bea-Pass-77", context.listenPort + 1), 1);
  hub.actAs(kOperator);
  const std::string hers = qarv::test::makeTempDir("provhers"), mine = qarv::test::makeTempDir("provmine"),
                    moved = qarv::test::makeTempDir("provmoved"), taken = qarv::test::makeTempDir("provtaken");
  const int hersId = addTask("Hers", hers, "bea");
  const int mineId = addTask("Mine", mine);
  // A folder chosen anew in another operator's session makes that operator its receiver.
  auto chooseFolder = [&](const std::string& login, int id, const std::string& folder) {
    hub.actAs(login);
    std::vector<BackupDeviceTaskData> tasks;
    ASSERT_EQ(queryAllBackupDeviceTaskRequest(kHubHost, hub.port(), tasks), 1);
    for (BackupDeviceTaskData& t : tasks) {
      if (t.id != id) continue;
      t.backupDir = folder;
      EXPECT_EQ(modifyBackupDeviceTaskRequest(kHubHost, hub.port(), login, t), 1);
    }
    hub.actAs(kOperator);
  };
  ASSERT_NO_FATAL_FAILURE(chooseFolder("bea", mineId, moved));
  ASSERT_NO_FATAL_FAILURE(chooseFolder(kOperator, hersId, taken));
  struct Case {
    const char* name;
    std::string folder;
    bool written;
  } cases[] = {
      {"a task another made, its folder chosen here", taken, true},
      {"its folder before", hers, false},
      {"a task made here, its folder chosen by another", moved, false},
      {"its folder before", mine, false},
      {"a task made and received here", folder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pattern(kChunk + 5);
    push(pushOf(c.folder + "|A1B2C3-SN0101.cfg", data));
    EXPECT_EQ(fs::exists(c.folder + "/A1B2C3-SN0101.cfg"), c.written);
    if (c.written) EXPECT_TRUE(readFile(c.folder + "/A1B2C3-SN0101.cfg") == data);
  }
}

TEST_F(PushedBackups, TheModulesPushReachesTheTasksFolder) {
  // The task's folder in the module's form: pieces joined by "|".
  std::string stored;
  for (const auto& piece : fs::path(folder)) {
    if (piece == "/") continue;
    stored += "|" + piece.string();
  }
  BackupDeviceTaskData task;
  task.name = "Nightly-Config";
  task.creator = kOperator;
  task.backupDir = stored;
  ASSERT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, task), 1);
  DeviceData device;
  device.id = hub.addDevice("00AABB", "GW0001");
  ASSERT_EQ(addBackupTaskDevicesRequest(kHubHost, hub.port(), kOperator, 0, task.id, {device}), 1);

  // The client's listener expects the secret of the operator's session, which the module's push brings.
  context.SetSessionSecret(qarv::plugin::HubSessionSecret());
  // The upload as the file depot leaves it, in the hub's tree: the hub's own pusher sees the file
  // that its row waits for (it may be the one that delivers it, or this one).
  const std::string root = hub.tree().dir();
  fs::create_directories(root + "/httproot/upload");
  const std::string data = pattern(2 * kChunk + 17);
  writeTempFile(root + "/httproot/upload", "00AABB-GW0001.cfg", data);
  provision::setInstallRoot(root);
  qarv::test::TestDatabase& db = hub.db();
  const std::string ofDevice = " WHERE DEVICE_ID = " + std::to_string(device.id);
  db.exec("UPDATE t_backup_devices SET FINISH_STATUS = 4" + ofDevice);  // the CPE reported its upload done
  DbPool* pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                         db.password().c_str());
  ASSERT_NE(pool, nullptr);
  DbConnection* conn = db_get_connection(pool);
  ASSERT_NE(conn, nullptr);
  {
    provision::BackupPusher pusher(1);
    pusher.offer(conn);
    EXPECT_TRUE(qarv::test::waitFor([&] { return pusher.inFlight() == 0; }));
    pusher.offer(conn);
  }
  db_free_connection(pool, conn);
  db_close(pool);
  provision::setInstallRoot("..");

  const std::string target = folder + "/00AABB-GW0001.cfg";
  ASSERT_TRUE(qarv::test::waitFor([&] { return fs::exists(target) && fs::file_size(target) == data.size(); }))
      << logText();
  EXPECT_TRUE(readFile(target) == data);
  // The client stored it before it ended the push: the device's row is done, then the file leaves.
  EXPECT_TRUE(qarv::test::waitFor([&] { return db.scalar("SELECT FINISH_STATUS FROM t_backup_devices" + ofDevice) == "3"; }))
      << db.scalar("SELECT FINISH_STATUS FROM t_backup_devices" + ofDevice);
  EXPECT_TRUE(qarv::test::waitFor([&] { return !fs::exists(root + "/httproot/upload/00AABB-GW0001.cfg"); }));
}

}  // namespace
}  // namespace provision_test
