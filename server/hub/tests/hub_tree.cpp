#include "server/hub/tests/hub_tree.h"

#include "platform/toolbelt/ini.h"
#include "tests/support/sessionsecret.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/toolbelt/passwordstore.h"
#include "platform/wirelink/asn1.h"
#include "server/common/langlib.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace qarv::win32;

namespace hubtest {

HubTree::HubTree() : tree_("hub", {"hub"}) {
  std::filesystem::create_directories(tree_.path("log1"));
  setenv("QARV_RUN_DIR", tree_.path("run").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

HubTree::~HubTree() = default;

IniValues HubTree::coreSettings(const std::string& dbHost, int dbPort, const std::string& dbName,
                                const std::string& dbUser, const std::string& dbPassword, int port,
                                const IniValues& extra) {
  IniValues v = {{"CORE/ListenAddr", "127.0.0.1"},
                 {"CORE/ListenPort", std::to_string(port)},
                 {"CORE/DataBaseConnPoolSize", "4"},
                 {"CORE/DataBaseName", dbName},
                 {"CORE/DataBaseHost", dbHost},
                 {"CORE/DataBasePort", std::to_string(dbPort)},
                 {"CORE/DataBaseUser", dbUser},
                 {"CORE/DataBasePWD", qarv::test::storedPassword(dbPassword)}};
  for (const auto& [key, value] : extra) v[key] = value;
  return v;
}

void HubTree::writeServerIni(const IniValues& values) { tree_.writeIni("conf/server.ini", values); }

void HubTree::writeSystemParamIni(const std::string& text) { tree_.writeFile("conf/systemParam.ini", text); }

bool HubTree::start(const std::string& arguments) { return hub_.start(tree_, "hub " + arguments); }

std::string HubTree::logText() const {
  std::string all;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(tree_.dir() + "/log1", ec)) {
    std::ifstream in(f.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

namespace {
std::string consoleCaption() {
  LoadLangLibrary(1033);
  return LoadLangString(502);
}
}  // namespace

ConsoleStandIn::ConsoleStandIn()
    : window_("TMainForm", consoleCaption(), MessageWindow::direct([this](const MessageWindow::Message& m) {
                std::lock_guard lock(mutex_);
                reports_.push_back(m);
                if (onReport_) onReport_();
                return LRESULT{0};
              })) {}

std::string ConsoleStandIn::reports() {
  std::lock_guard lock(mutex_);
  std::string s;
  for (const auto& m : reports_)
    s += std::to_string(m.message) + ":" + std::to_string(m.wParam) + ":" + std::to_string(m.lParam) + ";";
  return s;
}

bool ConsoleStandIn::waitForReports(size_t count, int ms) {
  return waitFor(
      [&] {
        std::lock_guard lock(mutex_);
        return reports_.size() >= count;
      },
      ms);
}

Packet request(int module, int group, int command, const std::vector<int>& ints) {
  Packet p(WIRELINK_MAX_PACKET, 0);
  const unsigned char header[8] = {1, static_cast<unsigned char>(module), static_cast<unsigned char>(group),
                                   static_cast<unsigned char>(command), 0, 1, 0, 0};
  std::copy(header, header + 8, p.begin());
  unsigned char* pos = p.data() + 8;
  int remaining = static_cast<int>(p.size()) - 8;
  char err[200] = {};
  for (int v : ints) pos = asn_build_int(pos, &remaining, 2, &v, 4, err);
  const int length = static_cast<int>(pos - p.data());
  p.resize(length);
  p[6] = static_cast<unsigned char>(length >> 8);
  p[7] = static_cast<unsigned char>(length & 0xff);
  return p;
}

void openOperatorSession(qarv::test::TestDatabase& db) {
  db.exec("INSERT INTO t_operator (LOGINNAME, FULLNAME) VALUES ('hubtest', 'Hub Test')");
  db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, r.RIGHTID FROM t_operator o, "
          "(SELECT DISTINCT RIGHTID FROM t_default_authority) r WHERE o.LOGINNAME = 'hubtest'");
  // The session's secret is kept as its SHA-256; the test's connections open with it.
  const std::string secret = "hubtest-session-secret-0123456789";
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, LOGINTIME, POLLTIME, OPERATORID,"
          " SECRETHASH) SELECT 'hubtest', 'hubtest-session', '127.0.0.1', 4000, UNIX_TIMESTAMP(),"
          " UNIX_TIMESTAMP() + 86400, ID, SHA2('" + secret + "', 256) FROM t_operator WHERE LOGINNAME = 'hubtest'");
  qarv::test::setSessionSecret(secret);
}

Packet telemetryProbe() { return request(5, 1, 5, {0, 0}); }

ShippedLimits shippedLimits() {
  ShippedLimits l;
  ini_t ini = ini_open((qarv::test::sourceDir() + "/conf/server.ini").c_str());
  l.maxConnection = ini_get_int_value(ini, "CORE", "MaxConnection", 0);
  l.defaultTimeout = ini_get_int_value(ini, "CORE", "DefaultTimeout", 0);
  l.perAddress = ini_get_int_value(ini, "CORE", "MaxConnectionPerAddress", 0);
  l.poolSize = ini_get_int_value(ini, "CORE", "DataBaseConnPoolSize", 0);
  ini_close(ini);
  return l;
}

int startAtShippedLimits(HubTree& tree, qarv::test::TestDatabase& db, const ShippedLimits& limits) {
  const int port = qarv::test::freeTcpPort();
  tree.writeServerIni(HubTree::coreSettings(db.host(), db.port(), db.name(), db.user(), db.password(), port,
                                            shippedLimitSettings(limits)));
  tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
  return tree.start("0 0 1033") && waitForListener(port) ? port : 0;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

IniValues shippedLimitSettings(const ShippedLimits& limits) {
  return {{"CORE/MaxConnection", std::to_string(limits.maxConnection)},
          {"CORE/DefaultTimeout", std::to_string(limits.defaultTimeout)},
          {"CORE/MaxConnectionPerAddress", std::to_string(limits.perAddress)},
          {"CORE/DataBaseConnPoolSize", std::to_string(limits.poolSize)}};
}

}  // namespace hubtest
