#include "server/cpegate/kept_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "platform/toolbelt/atomicfile.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/staged_file.h"

namespace {

constexpr const char* kTag = "CWMPD";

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

// "K <serial> <numbers> <texts in Base64>": an outcome kept, or as it stands after some of its steps;
// "R ..." the same for one the database refused for good, "Q ..." for one refused that the file beside
// did not take yet.
std::string keptLine(const KeptOutcome& k) {
  std::ostringstream line;
  line << (!k.refused ? "K " : k.asideDue ? "Q " : "R ") << k.serial << ' ' << k.kind << ' ' << k.deviceId << ' ' << k.taskKind << ' '
       << k.ownerId << ' ' << (k.ok ? 1 : 0) << ' ' << k.finish << ' ' << k.code << ' ' << k.linesApplied << ' '
       << k.lineCount << ' ' << k.since << ' ' << k.stepsDone;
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

enum class Line { Unreadable, Kept, LetGo, FirstForm };

Line readLine(const std::string& line, KeptOutcome& k) {
  std::istringstream in(line);
  std::string mark;
  in >> mark;
  if (mark == "K" || mark == "R" || mark == "Q") {
    k.refused = mark != "K";
    k.asideDue = mark == "Q";
    return (in >> k.serial) && readFields(in, k, true) ? Line::Kept : Line::Unreadable;
  }
  if (mark == "D") {
    std::string rest;
    return (in >> k.serial) && !(in >> rest) ? Line::LetGo : Line::Unreadable;
  }
  std::istringstream whole(line);
  return readFields(whole, k, false) ? Line::FirstForm : Line::Unreadable;
}

// A line that cannot be read may be a half-written one with the next line glued to it (written once
// room was back): the part from the first mark that reads as a whole line is that next line.
size_t gluedLineAt(const std::string& line, KeptOutcome& k, Line& read) {
  for (size_t at = 1; at + 2 < line.size(); ++at) {
    if (line[at + 1] != ' ' || (line[at] != 'K' && line[at] != 'R' && line[at] != 'Q' && line[at] != 'D')) continue;
    k = KeptOutcome{};
    read = readLine(line.substr(at), k);
    if (read == Line::Kept || read == Line::LetGo) return at;
  }
  read = Line::Unreadable;
  return std::string::npos;
}

// Opened to append, never through a link, and only the owner may read it whoever made it.
int openToAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends the whole text or nothing: a short write is cut back to where the file ended. False (errno
// set) when the text is not whole in the file; `ragged` then when even the cut failed.
bool appendWhole(int fd, off_t end, const std::string& text, bool& ragged) {
  if (toolbelt::writeAll(fd, text) && fdatasync(fd) == 0) return true;
  const int saved = errno;
  ragged = ftruncate(fd, end) != 0;
  errno = saved;
  return false;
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

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool isRefused(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

KeptJournal::~KeptJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<KeptOutcome> KeptJournal::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  std::vector<KeptOutcome> live;
  if (path.empty()) return live;
  if (isRefused(path)) {
    openFile();  // says so
    return live;
  }
  std::map<unsigned long long, KeptOutcome> kept;
  std::vector<KeptOutcome> first;
  std::vector<std::string> unreadable;
  std::istringstream text(readWhole(path));
  for (std::string line; std::getline(text, line);) {
    if (line.empty()) continue;
    KeptOutcome k;
    Line read = readLine(line, k);
    if (read == Line::Unreadable) {
      const size_t at = gluedLineAt(line, k, read);
      unreadable.push_back(line.substr(0, at));
    }
    if (read == Line::Kept) kept[k.serial] = k;
    if (read == Line::LetGo) kept.erase(k.serial);
    if (read == Line::FirstForm) first.push_back(k);
  }
  unsigned long long older = 0;  // serials of the first form's lines, above every serial of the file
  for (auto& [serial, k] : kept) {
    older = std::max(older, serial);
    live.push_back(std::move(k));
  }
  for (KeptOutcome& k : first) {
    k.serial = ++older;
    live.push_back(std::move(k));
  }
  if (!unreadable.empty()) {
    if (aside(joined(unreadable))) {
      qarv_log(2, 7, kTag, "%zu line(s) of %s could not be read: they are kept aside in %s.aside.", unreadable.size(),
               path.c_str(), path.c_str());
    } else {
      qarv_log(2, 7, kTag,
               "%zu line(s) of %s could not be read, and %s.aside cannot be written (%s): they stay in %s until they "
               "can be set aside.",
               unreadable.size(), path.c_str(), path.c_str(), std::strerror(errno), path.c_str());
      unsetAside_ = std::move(unreadable);
    }
  }
  // Not written anew (the disk full): appended to as it stands.
  if (!rewrite(live) && fd_ < 0) openFile();
  return live;
}

bool KeptJournal::openFile() {
  if (isRefused(path_)) {
    if (!refused_)
      qarv_log(2, 7, kTag,
               "%s is a symbolic link or not a file: it is neither read nor replaced, and what stands behind it is "
               "left as it is; no outcome can be kept on disk until it is moved away.",
               path_.c_str());
    refused_ = true;
    return false;
  }
  if (refused_) qarv_log(5, 7, kTag, "%s is no longer refused: outcomes are kept in it again.", path_.c_str());
  refused_ = false;
  fd_ = openToAppend(path_);
  if (fd_ < 0) return false;
  struct stat st {};
  fstat(fd_, &st);
  end_ = st.st_size;
  char last = '\n';
  // Appended to as it stands (a rewrite failed, or the disk filled): a line left half is ended first.
  ragged_ = end_ > 0 && (pread(fd_, &last, 1, end_ - 1) != 1 || last != '\n');
  reservedEnd_ = end_;
  reserve();
  return true;
}

bool KeptJournal::reserve() {
  if (fd_ < 0) return false;
  const off_t room = static_cast<off_t>(room_);
  if (reserveWorks_ && reservedEnd_ - end_ < room * 3 / 4) {
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, end_, room) == 0)
      reservedEnd_ = end_ + room;
    else if (errno == EOPNOTSUPP || errno == ENOSYS)
      reserveWorks_ = false;  // nothing can be reserved: an append alone says whether the disk had room
  }
  return !reserveWorks_ || reservedEnd_ - end_ >= room / 2;
}

bool KeptJournal::rewrite(const std::vector<KeptOutcome>& live) {
  std::string data;
  for (const KeptOutcome& k : live) data += keptLine(k) + "\n";
  data += joined(unsetAside_);
  if (isRefused(path_)) return false;
  toolbelt::StagedFile file;
  if (!(file.open(path_, 0600) && file.write(data.data(), data.size()) && file.commit(path_)))
    return false;  // the file stays as it was, appended to as before
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lines_ = live.size() + unsetAside_.size();
  return openFile();
}

bool KeptJournal::append(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return true;
  if (fd_ < 0 && !openFile()) return false;
  const std::string data = ragged_ ? "\n" + text : text;
  bool ragged = false;
  if (!appendWhole(fd_, end_, data, ragged)) {
    ragged_ = ragged_ || ragged;
    return false;
  }
  ragged_ = false;
  end_ += static_cast<off_t>(data.size());
  for (char c : text) lines_ += c == '\n';
  reserve();
  return true;
}

bool KeptJournal::kept(const KeptOutcome& outcome) { return append(keptLine(outcome) + "\n"); }

bool KeptJournal::letGo(const std::vector<unsigned long long>& serials) {
  std::string text;
  for (unsigned long long serial : serials) text += "D " + std::to_string(serial) + "\n";
  return text.empty() || append(text);
}

std::string KeptJournal::noRoomWhy() {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return "";
  if (fd_ < 0 && !openFile())
    return refused_ ? path_ + " is a symbolic link or not a file"
                    : path_ + " cannot be opened (" + std::strerror(errno) + ")";
  if (!reserve()) return path_ + " has no room left for further outcomes (its disk is full)";
  return "";
}

void KeptJournal::tidy(bool afterLetGo, size_t waiting, size_t liveCount,
                       const std::function<std::vector<KeptOutcome>()>& live) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return;
  bool setAside = false;
  if (!unsetAside_.empty()) {
    if (aside(joined(unsetAside_))) {
      qarv_log(5, 7, kTag, "%zu unreadable line(s) of %s are kept aside in %s.aside now.", unsetAside_.size(),
               path_.c_str(), path_.c_str());
      unsetAside_.clear();
      setAside = true;
    }
  }
  if (!setAside && (!afterLetGo || lines_ == 0)) return;
  // Once none waits, the refused alone are left (once); else when the file has grown long.
  const bool grown = waiting == 0 ? lines_ > liveCount : lines_ >= kLinesAtLeast && lines_ >= kLongerBy * liveCount;
  if (setAside || grown) rewrite(live());
}

bool KeptJournal::putAside(KeptOutcome outcome, const std::string& why) {
  std::lock_guard lock(mutex_);
  outcome.asideDue = false;
  std::string reason = why;
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return aside(keptLine(outcome) + " # " + reason + "\n");
}

bool KeptJournal::aside(const std::string& text) {
  if (path_.empty()) return true;
  const int fd = openToAppend(path_ + ".aside");
  if (fd < 0) return false;
  struct stat st {};
  bool ragged = false;
  const bool written = fstat(fd, &st) == 0 && appendWhole(fd, st.st_size, text, ragged);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return written;
}
