/*
 * Carries the system parameters between a SystemParam record and systemParam.ini. Reading overlays
 * the keys the file holds on a record the caller has already filled. Writing goes through one
 * SystemParamIniUpdate: its constructor takes a process-wide turn, stage() builds a complete new
 * file beside the current one, and install() renames it into place. The destructor removes a
 * staged file that was not installed and then gives up the turn. Callers store the database row
 * between stage() and install(), so a refused row leaves the file as it was.
 */
#include "server/modules/admin/system_param_ini.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/toolbelt/deviceintervals.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/admin/admin.h"

namespace admin {

namespace {

// The mutex is created on first use and shared by every update object in this process; other
// processes that write the file are not held back by it.
std::mutex& replacementTurn() {
  static std::mutex m;
  return m;
}

// The default that tells a missing key from any value the file can hold.
constexpr const char* kMissing = "\x01";

struct IniCloser {
  void operator()(ini_s* ini) const { ini_close(ini); }
};

// The comparison must come before the write, which would hide the old value. A missing key reads
// as kMissing and so counts as a change even when the new value is empty. `changed` is only ever
// raised, so one flag can collect several keys.
bool setText(ini_t ini, const char* section, const char* key, const std::string& value, bool& changed) {
  if (std::string(ini_get_string_value(ini, section, key, kMissing)) != value) changed = true;
  return ini_set_string_value(ini, section, key, value.c_str()) == 1;
}

// Numbers are compared as text: a stored "020" differs from 20 and counts as a change.
bool setInt(ini_t ini, const char* section, const char* key, int value, bool& changed) {
  return setText(ini, section, key, std::to_string(value), changed);
}

// How an older file held a password key: Base64 ([FILE] AuthPassword) or in the clear ([DEVICE]
// AccessPassword).
using LegacyReader = std::string (*)(std::string_view stored);

// Passwords are written in the protected form; a protected value that already holds the password
// stays as it is.
bool setPassword(ini_t ini, const char* section, const char* key, const std::string& value, LegacyReader read,
                 bool& changed) {
  const std::string stored = ini_get_string_value(ini, section, key, "");
  // Three cases: another password is written and reported; the same one in protected form, or an
  // empty entry, is left untouched; the same one in an older form is rewritten protected without
  // raising `changed`, since its readers get the same password.
  if (read(stored) != value)
    changed = true;
  else if (stored.empty() || toolbelt::isProtectedStored(stored))
    return true;
  return ini_set_password_value(ini, section, key, value.c_str()) == 1;
}

std::string iniPath() { return confFolder() + "/systemParam.ini"; }

}  // namespace

void readSystemParamIni(SystemParam& p) {
  std::unique_ptr<ini_s, IniCloser> ini(ini_open(iniPath().c_str()));
  if (!ini) return;
  ini_t h = ini.get();
  // Returns false and leaves the field alone when the key is missing; a key that is present but
  // empty does overwrite it.
  auto text = [h](const char* section, const char* key, std::string& field) {
    const char* v = ini_get_string_value(h, section, key, kMissing);
    if (std::strcmp(v, kMissing) == 0) return false;
    field = v;
    return true;
  };
  auto number = [&](const char* section, const char* key, int& field) {
    std::string present;
    if (text(section, key, present)) field = ini_get_int_value(h, section, key, field);
  };
  auto password = [&](const char* section, const char* key, LegacyReader read, std::string& field) {
    std::string stored;
    if (text(section, key, stored)) field = read(stored);
  };
  number("BASE", "HeartTime", p.heartTime);
  // The file's meaning is the reverse of the record's, so the current value is turned round first
  // to serve as the default. With fileStatus 0 and no key, 1 stays 1 and turns back into 0; a file
  // value of 0, or anything else but 1, gives fileStatus 1.
  int serverStatus = p.fileStatus == 0 ? 1 : 0;
  number("FILE", "ServerStatus", serverStatus);
  p.fileStatus = serverStatus == 1 ? 0 : 1;
  text("FILE", "ServerIP", p.fileIP);
  number("FILE", "ServerPort", p.filePort);
  number("FILE", "AuthMode", p.fileMode);
  text("FILE", "AuthUsername", p.fileUserName);
  password("FILE", "AuthPassword", toolbelt::passwordFromStored, p.filePassword);
  number("POLL", "StatusPollTime", p.statusPoll);
  number("NOTIFY", "CycleNotifyTime", p.cycleNotifyTime);
  // Shown as the endpoint uses it: an older file's 60 s is 90 to the devices, and the form takes no less.
  p.cycleNotifyTime = toolbelt::informIntervalInRange(p.cycleNotifyTime);
  text("DEVICE", "AccessUsername", p.connUserName);
  password("DEVICE", "AccessPassword", toolbelt::passwordFromStoredOrClear, p.connPassword);
  number("CPE", "AutoAddCPE", p.autoAddCpe);
}

// Blocks until the previous update object is destroyed. The mutex is not recursive, so a thread
// must not create a second object while it holds one.
SystemParamIniUpdate::SystemParamIniUpdate() : turn_(replacementTurn()) {}

// The lock member is released after this body, so the next update cannot start staging under the
// same name before the removal is done. The error code keeps a failed removal from throwing out of
// the destructor.
SystemParamIniUpdate::~SystemParamIniUpdate() {
  if (staged_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(staged_, ec);
}

IniWrite SystemParamIniUpdate::stage(const SystemParam& p) {
  path_ = iniPath();
  // Named before the first step that can fail, so that the destructor also clears up a half-made
  // file.
  staged_ = path_ + ".new";
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    // Starting from a copy keeps the keys and sections that are not set below; a leftover from an
    // earlier run is overwritten.
    if (!std::filesystem::copy_file(path_, staged_, std::filesystem::copy_options::overwrite_existing, ec))
      return IniWrite::Failed;
  } else if (std::FILE* f = std::fopen(staged_.c_str(), "w")) {  // a missing file starts empty
    std::fclose(f);
  } else {
    return IniWrite::Failed;
  }
  std::unique_ptr<ini_s, IniCloser> ini(ini_open(staged_.c_str()));
  if (!ini) return IniWrite::Failed;
  ini_t h = ini.get();
  // Only changes in [FILE] are told to the caller; `other` just satisfies the helpers.
  bool fileChanged = false, other = false;
  bool ok = setInt(h, "BASE", "HeartTime", p.heartTime, other) &&
            // The depot runs when ServerStatus is 1; the parameter says 0 for "on".
            setInt(h, "FILE", "ServerStatus", p.fileStatus == 0 ? 1 : 0, fileChanged) &&
            setText(h, "FILE", "ServerIP", p.fileIP, fileChanged) &&
            setInt(h, "FILE", "ServerPort", p.filePort, fileChanged) &&
            setInt(h, "FILE", "AuthMode", p.fileMode, fileChanged) &&
            setText(h, "FILE", "AuthUsername", p.fileUserName, fileChanged) &&
            setPassword(h, "FILE", "AuthPassword", p.filePassword, toolbelt::passwordFromStored, fileChanged) &&
            setInt(h, "POLL", "StatusPollTime", p.statusPoll, other) &&
            setInt(h, "NOTIFY", "CycleNotifyTime", p.cycleNotifyTime, other) &&
            setText(h, "DEVICE", "AccessUsername", p.connUserName, other) &&
            setPassword(h, "DEVICE", "AccessPassword", p.connPassword, toolbelt::passwordFromStoredOrClear, other) &&
            setInt(h, "CPE", "AutoAddCPE", p.autoAddCpe, other);
  if (!ok || ini_save(h) != 1) return IniWrite::Failed;
  // Unchanged speaks of [FILE] alone: heartTime going from 20 to 30 gives Unchanged, and the new
  // file must still be installed.
  return fileChanged ? IniWrite::FileSectionChanged : IniWrite::Unchanged;
}

// Call only after stage() has not returned Failed: the test below sees that a name was set, not
// that the file is complete.
bool SystemParamIniUpdate::install() {
  if (staged_.empty()) return false;
  std::error_code ec;
  std::filesystem::rename(staged_, path_, ec);
  if (ec) return false;
  // Marks the file as placed, so the destructor has nothing to remove and a second install()
  // returns false.
  staged_.clear();
  return true;
}

}  // namespace admin
