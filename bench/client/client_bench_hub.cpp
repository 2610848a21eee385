/*
 * Brings up a private database and hub process for a benchmark and can turn the benchmark process
 * itself into their client. The constructor works in dependency order: work folder, database with
 * one operator, program files and settings, then the hub process and a wait for its port. The
 * process details sit in gHub at file scope, so a program can hold one hub at a time; endHub,
 * registered through setServerEnd, reads them to stop it. logIn and becomeClient need the finished
 * constructor, and becomeClient changes state of the whole process.
 */
#include "bench/client/client_bench_hub.h"

#include <signal.h>

#include <fstream>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/base64.h"
#include "platform/win32/process.h"
#include "plugins/admin/admin_requests.h"

using namespace qarv::admin;

namespace fs = std::filesystem;

namespace qarv::bench {

namespace {

qarv::win32::PROCESS_INFORMATION gHub;

void endHub() {
  // A null handle means no hub is running, so a call before the start or a second call does
  // nothing. After SIGTERM the hub has 15 s to end by itself before SIGKILL.
  if (!gHub.hProcess) return;
  kill(gHub.dwProcessId, SIGTERM);
  if (qarv::win32::WaitForSingleObject(gHub.hProcess, 15000) != qarv::win32::WAIT_OBJECT_0)
    kill(gHub.dwProcessId, SIGKILL);
  qarv::win32::CloseHandle(gHub.hProcess);
  gHub.hProcess = nullptr;
}

// The key must include its colon: from "VmRSS:   5120 kB" the text after the key is parsed, and
// stol skips the blanks and stops at the unit, giving 5120. The result is -1 when no line starts
// with the key.
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

}  // namespace

const std::vector<std::string> ClientBenchHub::kAllRights = {"*"};

ClientBenchHub::ClientBenchHub(const std::string& name, const std::vector<std::string>& rights,
                               const std::map<std::string, std::string>& core) {
  work_ = makeWorkFolder(name + "_");
  setServerEnd(endHub);
  db_ = startDatabase(name);
  loadSchema(db_.conn);
  sql(db_.conn, "INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES ('" + login_ + "', '" +
                    login_ + "', 1, '" + toolbelt::base64Encode(password_) + "')");
  // Compared as a whole vector: "*" beside other ids would be inserted as an ordinary right id.
  if (rights == kAllRights)
    sql(db_.conn, "INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, a.RIGHTID FROM t_operator o, "
                  "t_default_authority a WHERE o.LOGINNAME = '" + login_ + "' AND a.AUTHORITYTYPE = 0");
  else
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
  std::map<std::string, std::string> coreKeys = {{"MaxConnection", "50"}, {"DataBaseConnPoolSize", "4"}};
  // The caller's keys go in last and replace the defaults: MaxConnection 100 leaves one line with
  // 100, not a second one beside 50.
  for (const auto& [key, value] : core) coreKeys[key] = value;
  std::ofstream ini(work_ / "conf/server.ini");
  ini << "[CORE]\nListenAddr=127.0.0.1\nListenPort=" << port_ << "\n";
  for (const auto& [key, value] : coreKeys) ini << key << "=" << value << "\n";
  ini << databaseSettings(db_) << "[LOG]\nCoreModuleLevel=3\nProvisionModuleLevel=3\n";
  // Flushes the settings to disk before the hub starts.
  ini.close();
  std::ofstream(work_ / "conf/systemParam.ini") << "[BASE]\nHeartTime=30\n";
  if (!qarv::win32::CreateProcessA((work_ / "bin/hub").string() + " 0 0 1033", (work_ / "bin").string(), &gHub))
    die("cannot start the hub");
  if (!waitForListener(port_, &gHub)) die("the hub does not listen");
}

ClientBenchHub::~ClientBenchHub() { cleanUp(); }

LoginSession ClientBenchHub::logIn(int listenPort) {
  LoginSession session;
  if (loginRequest("127.0.0.1", port_, login_, password_, listenPort, session) != kAdminOk)
    die("the login was refused");
  return session;
}

void ClientBenchHub::becomeClient(int languageId) {
  const int listen = freePort();
  // The range spans 21 ports, of which only the first came from freePort.
  std::ofstream(work_ / "conf/client.ini") << "[MAIN]\nLanguageID=" << languageId
                                            << "\n[LISTEN]\nListenAF=TCPIPv4\nListenAddr=127.0.0.1\nListenMinPort="
                                            << listen << "\nListenMaxPort=" << listen + 20 << "\nMaxConnection=10\n";
  std::error_code ec;
  // The error_code overload keeps a failed link, such as one already made by an earlier call, from
  // throwing.
  fs::create_directory_symlink(std::string(QARV_BENCH_ROOT) + "/images", work_ / "images", ec);
  setenv("QARV_PLUGIN_DIR", (std::string(QARV_BENCH_ROOT) + "/bin").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (std::string(QARV_BENCH_ROOT) + "/language").c_str(), 1);
  fs::current_path(work_ / "bin");
  SetLanguageId(languageId);
  if (LoadLangLibrary(languageId) != 0) die("the language library does not load");
}

int ClientBenchHub::hubPid() const { return gHub.dwProcessId; }

long residentKiB() { return statusKiB("VmRSS:"); }
long peakResidentKiB() { return statusKiB("VmHWM:"); }

}  // namespace qarv::bench
