#pragma once
#include "platform/wirelink/session_packet.h"
// Deploy and backup tasks behind the real module: devices in t_device, a CPE stand-in that answers
// connection requests with Digest authentication, and an operator client's push listener.
#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "server/modules/provision/backup_task_store.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/tests/message_fixture.h"

namespace provtest {

// How many accepted requests are in progress at once, over several stand-ins.
struct InFlight {
  std::mutex m;
  int now = 0;
  int max = 0;
  void enter() {
    std::lock_guard<std::mutex> g(m);
    max = std::max(max, ++now);
  }
  void leave() {
    std::lock_guard<std::mutex> g(m);
    --now;
  }
};

// A CPE's connection-request endpoint: answers GET with 200 when the Digest credentials match, else 401.
// Counts the accepted requests per path. One stand-in per CPE: the HTTP library's nonce bookkeeping is
// not meant for several clients answering the same challenge at once.
class CpeStandIn {
 public:
  CpeStandIn(std::string user, std::string password, int holdMs = 0, InFlight* inFlight = nullptr)
      : user_(std::move(user)), password_(std::move(password)), holdMs_(holdMs), inFlight_(inFlight) {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                               &CpeStandIn::handle, this, MHD_OPTION_NONCE_NC_SIZE, 64, MHD_OPTION_END);
    if (daemon_) port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~CpeStandIn() {
    if (daemon_) MHD_stop_daemon(daemon_);
  }
  bool running() const { return daemon_ != nullptr; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int accepted(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), path));
  }
  size_t acceptedTotal() {
    std::lock_guard<std::mutex> g(m_);
    return paths_.size();
  }

 private:
  static MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char*, const char*, const char*,
                           size_t*, void**) {
    auto* self = static_cast<CpeStandIn*>(cls);
    static const char* kRealm = "cpe";
    char* user = MHD_digest_auth_get_username(c);
    const bool ok = user && self->user_ == user &&
                    MHD_digest_auth_check2(c, kRealm, user, self->password_.c_str(), 300, MHD_DIGEST_ALG_MD5) == MHD_YES;
    if (user) MHD_free(user);
    MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    MHD_Result res;
    if (ok) {
      if (self->inFlight_) self->inFlight_->enter();
      // Holds the request open, so that requests sent together overlap.
      if (self->holdMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(self->holdMs_));
      if (self->inFlight_) self->inFlight_->leave();
      {
        std::lock_guard<std::mutex> g(self->m_);
        self->paths_.push_back(url);
      }
      res = MHD_queue_response(c, MHD_HTTP_OK, r);
    } else {
      res = MHD_queue_auth_fail_response2(c, kRealm, "opaque", r, MHD_NO, MHD_DIGEST_ALG_MD5);
    }
    MHD_destroy_response(r);
    return res;
  }

  std::string user_, password_;
  int holdMs_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::mutex m_;
  std::vector<std::string> paths_;
  InFlight* inFlight_;
};

// An operator client's push listener: a wirelink server keeping every packet it receives.
class PushListener {
 public:
  PushListener() {
    server_ = wirelink_server_create(&PushListener::dispatch, this);
    for (int attempt = 0; attempt < 20; ++attempt) {
      int err = 0;
      port_ = qarv::test::freeTcpPort();
      if (wirelink_server_open(server_, 1, "127.0.0.1", port_, 8, &err) == 0) return;
    }
    port_ = 0;
  }
  ~PushListener() { wirelink_server_destroy(server_); }
  int port() const { return port_; }
  // The packets received so far, waiting up to 10 s until there are at least `n`.
  std::vector<Packet> waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return packets_.size() >= n; });
    return packets_;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return packets_.size();
  }
  // Called on the receiving thread with the number of packets so far, after each packet; the sender
  // waits meanwhile once the connection's buffers are full. Set before anything is pushed.
  void onPacket(std::function<void(size_t)> hook) { hook_ = std::move(hook); }

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
    auto* self = static_cast<PushListener*>(server->user);
    // A push opens with the session's secret, as the client checks it; the tests look at what follows.
    if (qarv::packet::takeSessionPacket(conn, packet, length)) return;
    if (qarv::packet::connectionSecret(conn).empty()) return;
    size_t n = 0;
    {
      std::lock_guard<std::mutex> g(self->m_);
      self->packets_.push_back(Packet{std::vector<unsigned char>(packet, packet + length)});
      n = self->packets_.size();
      self->cv_.notify_all();
    }
    if (self->hook_) self->hook_(n);
  }
  std::function<void(size_t)> hook_;
  wirelink_server* server_ = nullptr;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
};

class TaskTest : public MessageTest {
 public:
  // The first `n` INTEGERs of a reply, for exchanges written outside the fixture.
  static std::vector<int> replyInts(const Packet& p, int n) { return ints(p, n); }

 protected:
  void SetUp() override {
    MessageTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(root_ + "/httproot/download");
    std::filesystem::create_directories(root_ + "/httproot/upload");
  }

  std::string downloadFile(const std::string& name) const { return root_ + "/httproot/download/" + name; }
  std::string uploadFile(const std::string& name) const { return root_ + "/httproot/upload/" + name; }

  // A device row as the inventory keeps it; the id.
  int addDevice(const std::string& oui, const std::string& serial, const std::string& url = "",
                const std::string& user = "", const std::string& password = "", const std::string& auth = "MD5") {
    db_->exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, STATUS, CONNECTIONREQUESTURL, "
              "AUTHTYPE, USERNAME, PASSWORD) VALUES ('dev', '" + oui + "', '" + serial + "', 'HG', '10.0.0.1', 1, '" +
              url + "', '" + auth + "', '" + user + "', '" + password + "')");
    return std::stoi(db_->scalar("SELECT ID FROM t_device WHERE OUI = '" + oui + "' AND SERIALNUMBER = '" + serial +
                                 "'"));
  }

  int addDeployTask(const std::string& name, int status = 1, int dispatchWay = 0, int dispatchMinutes = 0,
                    int created = static_cast<int>(std::time(nullptr))) {
    TDeployTask t;
    t.NAME = name;
    t.STATUS = status;
    t.DISPATCHWAY = dispatchWay;
    t.DISPATCHTIME = dispatchMinutes;
    t.CREATETIME = created;
    t.DESCRIPTION = "desc of " + name;
    EXPECT_EQ(t.addTask(conn_), 1);
    return t.ID;
  }

  int addBackupTask(const std::string& name, int type, const std::string& dir = "C:|backup", int status = 0) {
    TBackupDeviceTask t;
    t.NAME = name;
    t.TYPE = type;
    t.BACKUPDIR = dir;
    t.STATUS = status;
    t.CREATETIME = static_cast<int>(std::time(nullptr));
    EXPECT_EQ(t.addBackupDeviceTask(conn_), 1);
    return t.ID;
  }

  std::string finish(const char* table, const char* taskColumn, int taskId, int deviceId) {
    return db_->scalar(std::string("SELECT FINISH_STATUS FROM ") + table + " WHERE " + taskColumn + " = " +
                       std::to_string(taskId) + " AND DEVICE_ID = " + std::to_string(deviceId));
  }
  // FINISH_STATUS and WAKE_FAILED of the row, as "-1 1".
  std::string finishAndWake(const char* table, const char* taskColumn, int taskId, int deviceId) {
    return db_->scalar(std::string("SELECT CONCAT_WS(' ', FINISH_STATUS, WAKE_FAILED) FROM ") + table + " WHERE " +
                       taskColumn + " = " + std::to_string(taskId) + " AND DEVICE_ID = " + std::to_string(deviceId));
  }

  // An id list request over several packets: each packet total, number, the login, `lead`, then up
  // to `perPacket` ids, each in a SEQUENCE. The reply's retcode, or nullopt when none came.
  std::optional<int> sendIdList(int group, int command, const std::vector<int>& lead, const std::vector<int>& ids,
                                size_t perPacket = 50, int replyWanted = 1, int timeoutMs = 20000) {
    OperatorClient c(port_);
    const int count = ids.empty() ? 1 : static_cast<int>((ids.size() - 1) / perPacket + 1);
    for (int number = 1; number <= count; ++number) {
      auto w = request(group, command, 1, replyWanted);
      w->addInt("total", count);
      w->addInt("number", number);
      w->addString("l", "admin");
      for (int v : lead) w->addInt("lead", v);
      for (size_t i = (number - 1) * perPacket; i < ids.size() && i < number * perPacket; ++i) {
        w->addSequence("s", static_cast<int>(i + 1));
        w->addInt("id", ids[i]);
      }
      if (!c.send(*w)) return std::nullopt;
    }
    auto p = c.receive(timeoutMs);
    if (!p) return std::nullopt;
    return ints(*p, 1)[0];
  }

  // Waits until `done` holds (the module works on after its reply), up to 20 s.
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
};

}  // namespace provtest
