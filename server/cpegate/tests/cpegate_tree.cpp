#include "server/cpegate/tests/cpegate_tree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/toolbelt/passwordstore.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace qarv::win32;

namespace cpegatetest {

int listenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 8);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::map<std::string, std::string> shippedCwmpdSettings() {
  std::map<std::string, std::string> keys;
  std::istringstream in(readFile(qarv::test::sourceDir() + "/conf/server.ini"));
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') inSection = line == "[CWMPD]";
    size_t eq = line.find('=');
    if (!inSection || line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (key.rfind("Listen", 0) != 0 && key.rfind("DataBase", 0) != 0) keys[key] = line.substr(eq + 1);
  }
  return keys;
}

void addDeployTask(qarv::test::TestDatabase& db, const CpegateTree& tree, int taskId, int type,
                   const std::string& content, const std::string& device, const std::string& description) {
  const std::string task = std::to_string(taskId), name = "TPL" + task;
  fs::create_directories(tree.dir + "/configtemplate");
  writeFile(tree.dir + "/configtemplate/" + name + ".cfg", content);
  db.exec("INSERT INTO t_device_tempalte (ID, NAME, TYPE, TEMPLATEDIR, DESCRIPTION) VALUES (" + task + ", '" + name +
          "', " + std::to_string(type) + ", '..|configtemplate|" + name + ".cfg', 'template')");
  db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + task + ", 'task" + task +
          "', 0, 0, '" + description + "')");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + task + ", " + device +
          ", -1)");
  db.exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (" + task + ", " + task + ")");
  db.exec("COMMIT");
}

PushListener::PushListener() { fd_ = listenOnLoopback(port); }

PushListener::~PushListener() { close(fd_); }

std::string PushListener::next(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  int c = accept(fd_, nullptr, nullptr);
  std::string bytes;
  char buf[1024];
  while (true) {
    pollfd q{c, POLLIN, 0};
    if (poll(&q, 1, 3000) <= 0) break;
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(c);
  return bytes;
}

std::string rawExchange(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string stored(const std::string& plain) {
  std::string out;
  toolbelt::passwordToStored(plain, out);
  return out;
}

bool makeCertificate(const CpegateTree& tree, std::string& both, std::string& cert) {
  std::string key = tree.dir + "/conf/key.pem";
  cert = tree.dir + "/conf/cert.pem";
  both = tree.dir + "/conf/acs.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key +
                    " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  writeFile(both, readFile(cert) + readFile(key));
  return true;
}

CpegateTree::CpegateTree(qarv::test::TestDatabase& db) : db_(db) {
  dir = qarv::test::makeTempDir("cpegate");
  for (const char* sub : {"bin", "conf", "run", "log", "httproot/download", "httproot/upload"})
    fs::create_directories(dir + "/" + sub);
  // The program is copied (so that its folder is this tree's bin/) and finds its libraries beside it.
  for (const auto& entry : fs::directory_iterator(qarv::test::root() + "/bin"))
    if (entry.path().extension() == ".so") fs::create_symlink(entry.path(), dir + "/bin/" + entry.path().filename().string());
  fs::copy_file(qarv::test::root() + "/bin/cpegate", dir + "/bin/cpegate");
  port = qarv::test::freeTcpPort();
}

CpegateTree::~CpegateTree() {
  stop();
  fs::remove_all(dir);
}

bool CpegateTree::start() {
  return launch() && waitFor([&] { return portOpen(port) || !running(); }) && running();
}

bool CpegateTree::launch() {
  std::map<std::string, std::string> keys = {
      {"ListenAF", "TCPIPv4"},        {"ListenAddr", "127.0.0.1"},
      {"ListenPort", std::to_string(port)}, {"MaxConnection", "200"},
      {"DefaultTimeout", "10"},       {"RegisterDir", "/acs"},
      {"DataBaseConnPoolSize", "8"},  {"DataBaseName", db_.name()},
      {"DataBaseHost", db_.host()},   {"DataBasePort", std::to_string(db_.port())},
      {"DataBaseUser", db_.user()},   {"DataBasePWD", stored(db_.password())}};
  for (const auto& [key, value] : cwmpd) keys[key] = value;
  std::string ini = "[LOG]\nLogDirName=log\nCWMPDModuleLevel=7\n[CWMPD]\n";
  for (const auto& [key, value] : keys) ini += key + "=" + value + "\n";
  writeFile(dir + "/conf/server.ini", ini);
  writeFile(dir + "/conf/systemParam.ini", systemParam);
  setenv("QARV_RUN_DIR", (dir + "/run").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (minuteMs > 0)
    setenv("QARV_CPEGATE_MINUTE_MS", std::to_string(minuteMs).c_str(), 1);
  else
    unsetenv("QARV_CPEGATE_MINUTE_MS");
  if (monitorStepMs > 0)
    setenv("QARV_CPEGATE_MONITOR_STEP_MS", std::to_string(monitorStepMs).c_str(), 1);
  else
    unsetenv("QARV_CPEGATE_MONITOR_STEP_MS");
  if (clockStepSeconds != 0)
    setenv("QARV_CPEGATE_CLOCK_STEP_S", std::to_string(clockStepSeconds).c_str(), 1);
  else
    unsetenv("QARV_CPEGATE_CLOCK_STEP_S");
  return CreateProcessA(dir + "/bin/cpegate 0 0 1033", dir + "/bin", &process_);
}

bool CpegateTree::running() {
  unsigned code = 0;
  return process_.hProcess && GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE;
}

void CpegateTree::stop() {
  if (!process_.hProcess) return;
  TerminateProcess(process_.hProcess, 0);
  CloseHandle(process_.hProcess);
  process_.hProcess = nullptr;
}

bool CpegateTree::stopWithin(int ms) {
  if (!process_.hProcess) return true;
  kill(pid(), SIGTERM);
  const bool ended = WaitForSingleObject(process_.hProcess, static_cast<unsigned>(ms)) == WAIT_OBJECT_0;
  stop();
  return ended;
}

std::string CpegateTree::logText() const {
  std::string text;
  for (const auto& entry : fs::directory_iterator(dir + "/log")) text += readFile(entry.path().string());
  return text;
}

}  // namespace cpegatetest
