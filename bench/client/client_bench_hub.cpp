#include "bench/client/client_bench_hub.h"

#include <signal.h>

#include <fstream>

#include "platform/toolbelt/base64.h"
#include "platform/win32/process.h"
#include "plugins/admin/admin_requests.h"

namespace fs = std::filesystem;

namespace qarv::bench {

namespace {

qarv::win32::PROCESS_INFORMATION gHub;

void endHub() {
  if (!gHub.hProcess) return;
  kill(gHub.dwProcessId, SIGTERM);
  if (qarv::win32::WaitForSingleObject(gHub.hProcess, 15000) != qarv::win32::WAIT_OBJECT_0)
    kill(gHub.dwProcessId, SIGKILL);
  qarv::win32::CloseHandle(gHub.hProcess);
  gHub.hProcess = nullptr;
}

long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

}  // namespace

ClientBenchHub::ClientBenchHub(const std::string& name, const std::vector<std::string>& rights) {
  work_ = makeWorkFolder(name + "_");
  setServerEnd(endHub);
  db_ = startDatabase(name);
  loadSchema(db_.conn);
  sql(db_.conn, "INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES ('" + login_ + "', '" +
                    login_ + "', 1, '" + toolbelt::base64Encode(password_) + "')");
  for (const std::string& right : rights)
    sql(db_.conn, "INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT ID, '" + right +
                      "' FROM t_operator WHERE LOGINNAME = '" + login_ + "'");

  for (const char* sub : {"bin", "conf", "run", "log1", "configtemplate", "softwarelibrary", "httproot/upload",
                          "httproot/download"})
    fs::create_directories(work_ / sub);
  for (const auto& e : fs::directory_iterator(std::string(QARV_BENCH_ROOT) + "/bin"))
    if (e.path().filename() == "hub" || e.path().extension() == ".so")
      fs::copy_file(e.path(), work_ / "bin" / e.path().filename());
  setServerEnvironment();
  port_ = freePort();
  std::ofstream(work_ / "conf/server.ini") << "[CORE]\nListenAddr=127.0.0.1\nListenPort=" << port_
                                            << "\nMaxConnection=50\nDataBaseConnPoolSize=4\n"
                                            << databaseSettings(db_) << "[LOG]\nCoreModuleLevel=3\n"
                                            << "ProvisionModuleLevel=3\n";
  std::ofstream(work_ / "conf/systemParam.ini") << "[BASE]\nHeartTime=30\n";
  if (!qarv::win32::CreateProcessA((work_ / "bin/hub").string() + " 0 0 1033", (work_ / "bin").string(), &gHub))
    die("cannot start the hub");
  if (!waitForListener(port_)) die("the hub does not listen");
}

ClientBenchHub::~ClientBenchHub() { cleanUp(); }

void ClientBenchHub::logIn() {
  LoginSession session;
  if (loginRequest("127.0.0.1", port_, login_, password_, 4000, session) != kAdminOk) die("the login was refused");
}

long residentKiB() { return statusKiB("VmRSS:"); }
long peakResidentKiB() { return statusKiB("VmHWM:"); }

}  // namespace qarv::bench
