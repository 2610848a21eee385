#include "platform/toolbelt/ini.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/toolbelt/inidocument.h"

struct ini_s {
  std::string path;
  toolbelt::IniDocument doc;
  // Every text handed out stays here until close: a later set must not pull it away.
  std::set<std::string> handedOut;
};

namespace toolbelt {

const char* iniKeepText(ini_t ini, std::string_view text) {
  if (!ini) return nullptr;
  return ini->handedOut.emplace(text).first->c_str();
}

}  // namespace toolbelt

extern "C" {

ini_t ini_open(const char* path) {
  if (!path || !*path) return nullptr;
  auto* ini = new ini_s;
  ini->path = path;
  if (ini->doc.load(ini->path) != toolbelt::IniDocument::LoadResult::Ok) {
    delete ini;
    return nullptr;
  }
  return ini;
}

int ini_error(ini_t ini) { return !ini || ini->doc.hasError() ? 1 : 0; }

const char* ini_get_string_value(ini_t ini, const char* section, const char* key, const char* def) {
  if (!def) def = "";
  if (!ini || !section || !key) return def;
  const std::string* v = ini->doc.find(section, key);
  return v ? toolbelt::iniKeepText(ini, *v) : def;
}

int ini_get_int_value(ini_t ini, const char* section, const char* key, int def) {
  if (!ini || !section || !key) return def;
  const std::string* v = ini->doc.find(section, key);
  if (!v) return def;
  return toolbelt::iniParseInt(*v).value_or(def);
}

int ini_set_string_value(ini_t ini, const char* section, const char* key, const char* value) {
  if (!ini || !section || !key || !value) return 0;
  return ini->doc.set(section, key, value) ? 1 : 0;
}

int ini_set_int_value(ini_t ini, const char* section, const char* key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return ini_set_string_value(ini, section, key, text);
}

int ini_save(ini_t ini) { return ini && ini->doc.save(ini->path) ? 1 : 0; }

void ini_close(ini_t ini) {
  if (!ini) return;
  // Handed-out texts may be passwords read through the password store.
  for (const std::string& t : ini->handedOut) OPENSSL_cleanse(const_cast<char*>(t.data()), t.size());
  delete ini;
}

}  // extern "C"
