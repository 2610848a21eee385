#include "server/cpegate/kept_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <sstream>

#include "platform/toolbelt/atomicfile.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/staged_file.h"

namespace {

// The journal grows to at most this many times its live lines (and this many lines at least) before it
// is written anew.
constexpr size_t kLongerBy = 4;
constexpr size_t kLinesAtLeast = 4096;

std::string textField(const std::string& text) { return text.empty() ? "-" : toolbelt::base64Encode(text); }

bool readText(std::istringstream& in, std::string& text) {
  std::string field;
  if (!(in >> field)) return false;
  if (field == "-") return true;
  std::optional<std::string> decoded = toolbelt::base64Decode(field);
  if (!decoded) return false;
  text = std::move(*decoded);
  return true;
}

// "K <serial> <numbers> <texts in Base64>": an outcome kept, or as it stands after some of its steps.
std::string keptLine(const KeptOutcome& k) {
  std::ostringstream line;
  line << "K " << k.serial << ' ' << k.kind << ' ' << k.deviceId << ' ' << k.taskKind << ' ' << k.ownerId << ' '
       << (k.ok ? 1 : 0) << ' ' << k.finish << ' ' << k.code << ' ' << k.linesApplied << ' ' << k.lineCount << ' '
       << k.since << ' ' << k.stepsDone;
  for (const std::string* text : {&k.deviceKey, &k.what, &k.text, &k.key}) line << ' ' << textField(*text);
  return line.str();
}

// The fields after the serial; `steps` false for the lines of the first form of the file (one outcome
// a line, no serial, no steps).
bool readFields(std::istringstream& in, KeptOutcome& k, bool steps) {
  int ok = 0;
  if (!(in >> k.kind >> k.deviceId >> k.taskKind >> k.ownerId >> ok >> k.finish >> k.code >> k.linesApplied >>
        k.lineCount >> k.since))
    return false;
  if (steps && !(in >> k.stepsDone)) return false;
  k.ok = ok != 0;
  for (std::string* text : {&k.deviceKey, &k.what, &k.text, &k.key})
    if (!readText(in, *text)) return false;
  std::string rest;
  return !(in >> rest) && k.kind >= KeptOutcome::kOperatorResult && k.kind <= KeptOutcome::kTransferWait &&
         k.deviceId > 0;
}

// Opened to append, never through a link, and only the owner may read it whoever made it.
int openToAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The file's text, not read through a link; empty when there is none.
std::string readWhole(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

KeptJournal::~KeptJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<KeptOutcome> KeptJournal::open(const std::string& path, size_t& unreadable) {
  std::lock_guard lock(mutex_);
  unreadable = 0;
  path_ = path;
  std::vector<KeptOutcome> live;
  if (path.empty()) return live;
  std::map<unsigned long long, KeptOutcome> kept;
  unsigned long long older = 0;  // serials of the first form's lines, above every serial of the file
  std::vector<KeptOutcome> first;
  std::istringstream text(readWhole(path));
  for (std::string line; std::getline(text, line);) {
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string mark;
    in >> mark;
    KeptOutcome k;
    bool read = false;
    if (mark == "K") {
      read = (in >> k.serial) && readFields(in, k, true);
      if (read) kept[k.serial] = k;
    } else if (mark == "D") {
      unsigned long long serial = 0;
      std::string rest;
      read = (in >> serial) && !(in >> rest);
      if (read) kept.erase(serial);
    } else {
      std::istringstream whole(line);
      read = readFields(whole, k, false);
      if (read) first.push_back(k);
    }
    if (!read) {
      ++unreadable;
      aside(line + "\n");
    }
  }
  for (auto& [serial, k] : kept) {
    older = std::max(older, serial);
    live.push_back(std::move(k));
  }
  for (KeptOutcome& k : first) {
    k.serial = ++older;
    live.push_back(std::move(k));
  }
  rewrite(live);
  return live;
}

bool KeptJournal::rewrite(const std::vector<KeptOutcome>& live) {
  std::string data;
  for (const KeptOutcome& k : live) data += keptLine(k) + "\n";
  toolbelt::StagedFile file;
  // In place of whatever has the name (a link too): a new file of the owner's.
  const bool written = file.open(path_, 0600) && file.write(data.data(), data.size()) && file.commit(path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = written ? openToAppend(path_) : -1;
  lines_ = live.size();
  return fd_ >= 0;
}

bool KeptJournal::append(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return true;
  if (fd_ < 0) fd_ = openToAppend(path_);
  if (fd_ < 0 || !toolbelt::writeAll(fd_, text) || fdatasync(fd_) != 0) return false;
  for (char c : text) lines_ += c == '\n';
  return true;
}

bool KeptJournal::kept(const KeptOutcome& outcome) { return append(keptLine(outcome) + "\n"); }

bool KeptJournal::letGo(const std::vector<unsigned long long>& serials) {
  std::string text;
  for (unsigned long long serial : serials) text += "D " + std::to_string(serial) + "\n";
  return text.empty() || append(text);
}

void KeptJournal::rewriteIfLong(size_t liveCount, const std::function<std::vector<KeptOutcome>()>& live) {
  std::lock_guard lock(mutex_);
  if (path_.empty() || lines_ == 0) return;
  if (liveCount > 0 && (lines_ < kLinesAtLeast || lines_ < kLongerBy * liveCount)) return;
  rewrite(live());
}

void KeptJournal::putAside(const KeptOutcome& outcome, const std::string& why) {
  std::lock_guard lock(mutex_);
  std::string reason = why;
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  aside(keptLine(outcome) + " # " + reason + "\n");
}

void KeptJournal::aside(const std::string& text) {
  if (path_.empty()) return;
  const int fd = openToAppend(path_ + ".aside");
  if (fd < 0) return;
  toolbelt::writeAll(fd, text);
  fdatasync(fd);
  ::close(fd);
}
