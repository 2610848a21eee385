// adminsetup [--conf DIR]: creates the first operator "admin" when the database of server.ini
// [CORE] holds no operator. The password comes from QARV_ADMIN_PASSWORD or is generated here and
// shown once on standard error; it is stored only encoded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/secrets.h"
#include "platform/win32/paths.h"
#include "server/common/serverini.h"
#include "server/modules/admin/first_operator.h"

namespace {

constexpr size_t kMinPassword = 6, kMaxPassword = 20;  // what the password form accepts

std::string generatedPassword() {
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  const size_t n = sizeof alphabet - 1;
  std::string password;
  unsigned char bytes[64];
  while (password.size() < 14 && toolbelt::randomBytes(bytes, sizeof bytes))
    for (unsigned char c : bytes)
      if (password.size() < 14 && c < 256 - 256 % n) password += alphabet[c % n];  // no bias towards the first letters
  return password.size() == 14 ? password : std::string();
}

int fail(const char* text) {
  std::fprintf(stderr, "adminsetup: %s\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string conf = qarv::win32::programFolder() + "/../conf";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--conf") == 0 && i + 1 < argc) {
      conf = argv[++i];
    } else {
      std::fprintf(stderr, "usage: adminsetup [--conf DIR]\n");
      return 2;
    }
  }
  const char* given = std::getenv("QARV_ADMIN_PASSWORD");
  std::string password = given && *given ? given : generatedPassword();
  if (password.size() < kMinPassword || password.size() > kMaxPassword)
    return fail(given && *given ? "QARV_ADMIN_PASSWORD must hold 6 to 20 characters" : "no random source");

  std::string serverIni = conf + "/server.ini";
  ini_t ini = ini_open(serverIni.c_str());
  if (!ini) return fail(("cannot read " + serverIni).c_str());
  const serverini::DatabaseKeys& keys = serverini::kCoreDatabase;
  std::string name = serverini::text(ini, keys.name);
  std::string host = serverini::text(ini, keys.host);
  int port = serverini::number(ini, keys.port);
  std::string user = serverini::text(ini, keys.user);
  std::string dbPassword = serverini::password(ini, keys.password);
  ini_close(ini);

  db_init(0);
  DbPool* pool = db_open(2, 1, 1, name.c_str(), host.c_str(), port, user.c_str(), dbPassword.c_str());
  if (!pool) return fail("cannot connect to the database");
  DbConnection* conn = db_get_connection(pool);
  admin::FirstOperator result = conn ? admin::createFirstOperator(conn, password) : admin::FirstOperator::Failed;
  if (conn) db_free_connection(pool, conn);
  db_close(pool);
  db_destory();

  switch (result) {
    case admin::FirstOperator::AlreadyThere:
      return 0;
    case admin::FirstOperator::Failed:
      return fail("the first operator could not be created");
    case admin::FirstOperator::Created:
      if (given && *given)
        std::fprintf(stderr, "adminsetup: created the operator \"admin\" with the password of QARV_ADMIN_PASSWORD.\n");
      else
        std::fprintf(stderr,
                     "adminsetup: created the operator \"admin\". Its password, shown only this once: %s\n",
                     password.c_str());
      return 0;
  }
  return 1;
}
