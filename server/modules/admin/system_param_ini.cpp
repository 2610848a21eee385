#include "server/modules/admin/system_param_ini.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/admin/admin.h"

namespace admin {

namespace {

struct IniCloser {
  void operator()(ini_s* ini) const { ini_close(ini); }
};

bool setText(ini_t ini, const char* section, const char* key, const std::string& value, bool& changed) {
  if (std::string(ini_get_string_value(ini, section, key, "\x01")) != value) changed = true;
  return ini_set_string_value(ini, section, key, value.c_str()) == 1;
}

bool setInt(ini_t ini, const char* section, const char* key, int value, bool& changed) {
  return setText(ini, section, key, std::to_string(value), changed);
}

bool setPassword(ini_t ini, const char* section, const char* key, const std::string& value, bool& changed) {
  if (std::string(ini_get_password_value(ini, section, key, "")) == value) return true;  // keep the stored form
  changed = true;
  return ini_set_password_value(ini, section, key, value.c_str()) == 1;
}

}  // namespace

IniWrite writeSystemParamIni(const SystemParam& p) {
  std::string path = confFolder() + "/systemParam.ini";
  if (std::FILE* f = std::fopen(path.c_str(), "a")) std::fclose(f);  // a missing file starts empty
  std::unique_ptr<ini_s, IniCloser> ini(ini_open(path.c_str()));
  if (!ini) return IniWrite::Failed;
  ini_t h = ini.get();
  bool fileChanged = false, other = false;
  bool ok = setInt(h, "BASE", "HeartTime", p.heartTime, other) &&
            // The depot runs when ServerStatus is 1; the parameter says 0 for "on".
            setInt(h, "FILE", "ServerStatus", p.fileStatus == 0 ? 1 : 0, fileChanged) &&
            setText(h, "FILE", "ServerIP", p.fileIP, fileChanged) &&
            setInt(h, "FILE", "ServerPort", p.filePort, fileChanged) &&
            setInt(h, "FILE", "AuthMode", p.fileMode, fileChanged) &&
            setText(h, "FILE", "AuthUsername", p.fileUserName, fileChanged) &&
            setPassword(h, "FILE", "AuthPassword", p.filePassword, fileChanged) &&
            setInt(h, "POLL", "StatusPollTime", p.statusPoll, other) &&
            setInt(h, "NOTIFY", "CycleNotifyTime", p.cycleNotifyTime, other) &&
            setText(h, "DEVICE", "AccessUsername", p.connUserName, other) &&
            setText(h, "DEVICE", "AccessPassword", p.connPassword, other) &&
            setInt(h, "CPE", "AutoAddCPE", p.autoAddCpe, other);
  if (!ok || ini_save(h) != 1) return IniWrite::Failed;
  return fileChanged ? IniWrite::FileSectionChanged : IniWrite::Unchanged;
}

}  // namespace admin
