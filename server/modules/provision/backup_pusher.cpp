#include "server/modules/provision/backup_pusher.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/modules/provision/pending_work.h"

namespace provision {
namespace {

// A file that no client took waits this long before it is offered again, twice as long each time.
constexpr int kFirstRetryMs = 2000;
constexpr int kLongestRetryMs = 60000;

// The names of the files waiting in the upload folder (claimed files and partial uploads start with '.').
std::set<std::string> waitingFiles() {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(uploadFolder(), ec), last; !ec && it != last; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (!name.empty() && name[0] != '.' && it->is_regular_file(typeError)) names.insert(name);
  }
  return names;
}

}  // namespace

BackupPusher::BackupPusher(int workers) {
  for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { run(); });
}

BackupPusher::~BackupPusher() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

bool BackupPusher::due(const std::string& name, long long nowMs) const {
  if (busy_.count(name)) return false;
  auto it = retries_.find(name);
  return it == retries_.end() || it->second.atMs <= nowMs;
}

void BackupPusher::later(const std::string& name, long long nowMs) {
  Retry& r = retries_[name];
  r.waitMs = std::clamp(r.waitMs * 2, kFirstRetryMs, kLongestRetryMs);
  r.atMs = nowMs + r.waitMs;
}

int BackupPusher::offer(DbConnection* conn) {
  if (!conn) return 0;
  std::vector<Delivered> delivered;
  std::vector<BackupPush> notTaken;
  {
    std::lock_guard<std::mutex> g(mu_);
    delivered.swap(delivered_);
    notTaken.swap(notTaken_);
  }
  std::vector<Delivered> unsettled;
  for (Delivered& d : delivered)
    if (!settleBackupPush(conn, d.push, d.claim)) unsettled.push_back(std::move(d));
  for (const BackupPush& p : notTaken) noteBackupPushNotTaken(conn, p);
  {
    std::lock_guard<std::mutex> g(mu_);
    for (Delivered& d : unsettled) delivered_.push_back(std::move(d));
  }

  giveBackAbandonedClaims();
  adoptDeviceNamedUploads(conn);
  // Pushes are queued only further down: a file that none of ours holds now and that is not in the
  // folder will not come back for its row.
  failRowsWithoutFile(conn, [this](const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    return busy_.count(name) > 0 || std::any_of(delivered_.begin(), delivered_.end(), [&](const Delivered& d) {
             return d.push.fileName == name;
           });
  });
  const std::set<std::string> present = waitingFiles();
  const long long now = toolbelt::steadyMs();
  std::set<std::string> due;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = retries_.begin(); it != retries_.end();)
      it = present.count(it->first) ? std::next(it) : retries_.erase(it);
    for (const std::string& name : present)
      if (this->due(name, now)) due.insert(name);
  }
  if (due.empty()) return 0;

  std::vector<BackupPush> pushes;
  if (db_query_bind(conn,
                    "SELECT d.ID, d.OUI, d.SERIALNUMBER, t.TYPE, b.BACKUP_TASK_ID FROM t_backup_devices b "
                    "JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID JOIN t_device d ON d.ID = b.DEVICE_ID "
                    "ORDER BY d.ID") != 0)
    return 0;
  struct Device {
    int id;
    std::string oui, serial;
  };
  std::vector<Device> devices;
  while (db_move_next_row(conn) == 0) {
    const Device d{db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3)};
    const std::string name = backupUploadName(db_field_int(conn, 5), d.oui, d.serial, db_field_int(conn, 4));
    if (!due.count(name)) continue;
    if (devices.empty() || devices.back().id != d.id) devices.push_back(d);
  }
  db_release_result(conn);
  for (const Device& d : devices) {
    std::vector<BackupPush> found;
    if (!backupPushesOf(conn, d.oui, d.serial, d.id, found)) continue;
    for (BackupPush& p : found)
      if (due.erase(p.fileName)) pushes.push_back(std::move(p));
  }

  std::lock_guard<std::mutex> g(mu_);
  // No task or no client of one for the rest: they wait like a file no client took.
  for (const std::string& name : due) later(name, now);
  for (BackupPush& p : pushes) {
    busy_.insert(p.fileName);
    queue_.push_back(std::move(p));
  }
  cv_.notify_all();
  return static_cast<int>(pushes.size());
}

size_t BackupPusher::inFlight() {
  std::lock_guard<std::mutex> g(mu_);
  return busy_.size();
}

void BackupPusher::run() {
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    BackupPush push = std::move(queue_.front());
    queue_.pop_front();
    g.unlock();
    std::string claim = sendBackupPush(push, &stopping_);
    g.lock();
    busy_.erase(push.fileName);
    if (claim.empty()) {
      later(push.fileName, toolbelt::steadyMs());
      if (!stopping_) notTaken_.push_back(std::move(push));
    } else {
      retries_.erase(push.fileName);
      delivered_.push_back({std::move(push), std::move(claim)});
    }
  }
}

}  // namespace provision
