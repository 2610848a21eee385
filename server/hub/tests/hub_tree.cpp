#include "server/hub/tests/hub_tree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/toolbelt/passwordstore.h"
#include "platform/wirelink/asn1.h"
#include "server/common/langlib.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace qarv::win32;

namespace hubtest {

namespace {

// A hard link where the file system allows it, so the program's own path lies in the tree.
void linkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

HubTree::HubTree() : dir_(qarv::test::makeTempDir("hub")) {
  for (const char* sub : {"bin", "conf", "run", "log1"}) fs::create_directories(dir_ + "/" + sub);
  for (const auto& entry : fs::directory_iterator(qarv::test::root() + "/bin")) {
    const fs::path& p = entry.path();
    if (p.filename() == "hub" || p.extension() == ".so") linkOrCopy(p, binDir() + "/" + p.filename().string());
  }
  setenv("QARV_RUN_DIR", (dir_ + "/run").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

HubTree::~HubTree() {
  if (process_.hProcess) {
    if (alive()) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

IniValues HubTree::coreSettings(const std::string& dbHost, int dbPort, const std::string& dbName,
                                const std::string& dbUser, const std::string& dbPassword, int port,
                                const IniValues& extra) {
  char stored[PASSWORD_STORED_SIZE] = {};
  password_to_stored(dbPassword.c_str(), stored, sizeof stored);
  IniValues v = {{"CORE/ListenAddr", "127.0.0.1"},
                 {"CORE/ListenPort", std::to_string(port)},
                 {"CORE/DataBaseConnPoolSize", "4"},
                 {"CORE/DataBaseName", dbName},
                 {"CORE/DataBaseHost", dbHost},
                 {"CORE/DataBasePort", std::to_string(dbPort)},
                 {"CORE/DataBaseUser", dbUser},
                 {"CORE/DataBasePWD", stored}};
  for (const auto& [key, value] : extra) v[key] = value;
  return v;
}

void HubTree::writeServerIni(const IniValues& values) {
  std::map<std::string, std::vector<std::string>> sections;
  for (const auto& [key, value] : values) {
    auto slash = key.find('/');
    sections[key.substr(0, slash)].push_back(key.substr(slash + 1) + "=" + value);
  }
  std::ofstream out(dir_ + "/conf/server.ini");
  for (const auto& [section, lines] : sections) {
    out << "[" << section << "]\n";
    for (const auto& line : lines) out << line << "\n";
  }
}

void HubTree::writeSystemParamIni(const std::string& text) { std::ofstream(dir_ + "/conf/systemParam.ini") << text; }

bool HubTree::start(const std::string& arguments) {
  return CreateProcessA(binDir() + "/hub " + arguments, binDir(), &process_);
}

bool HubTree::alive() {
  unsigned code = 0;
  return process_.hProcess && GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE;
}

int HubTree::pid() const { return process_.dwProcessId; }

bool HubTree::terminate(unsigned ms) {
  if (!alive()) return false;
  ::kill(process_.dwProcessId, SIGTERM);
  if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return false;
  unsigned code = 999;
  GetExitCodeProcess(process_.hProcess, &code);
  return code == 0;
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

HubClient::HubClient(int port) {
  int sock = 0, err = 0;
  client_ = wirelink_tcp_client_open(1, "127.0.0.1", port, &sock, &err);
}

HubClient::~HubClient() {
  if (client_) wirelink_tcp_client_close(client_);
}

bool HubClient::send(const Packet& p) {
  int err = 0;
  return client_ && wirelink_tcp_client_send(client_, p.data(), static_cast<int>(p.size()), &err) == 0;
}

bool HubClient::receive(Packet& p, int timeoutMs) {
  if (!client_) return false;
  p.assign(WIRELINK_MAX_PACKET, 0);
  int len = static_cast<int>(p.size()), err = 0;
  if (wirelink_tcp_client_recv(client_, p.data(), &len, timeoutMs, &err) != 0) return false;
  p.resize(len);
  return true;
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
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, LOGINTIME, POLLTIME, OPERATORID) "
          "SELECT 'hubtest', 'hubtest-session', '127.0.0.1', 4000, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() + 86400, ID "
          "FROM t_operator WHERE LOGINNAME = 'hubtest'");
}

Packet telemetryProbe() { return request(5, 1, 5, {0, 0}); }

bool refusesConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  close(fd);
  return refused;
}

bool waitForListener(int port, int ms) { return waitFor([&] { return !refusesConnections(port); }, ms); }

}  // namespace hubtest
