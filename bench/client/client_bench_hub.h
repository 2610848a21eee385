#pragma once
// The one harness of the client-side benchmarks: a throw-away MariaDB with the schema, the built hub
// and modules in a work tree, and one operator logged in as the client logs in. Client benchmarks
// (plug-in requests, transfers, lists, the client's own windows in the benchmark process, offscreen)
// start one of these and time their requests and forms against it.
#include <map>
#include <string>
#include <vector>

#include "bench/common/benchrun.h"
#include "plugins/admin/admin_requests.h"

using qarv::admin::LoginSession;

namespace qarv::bench {

class ClientBenchHub {
 public:
  // Every right of the catalogue, as the rights argument.
  static const std::vector<std::string> kAllRights;

  // Starts MariaDB and the hub (dies on failure); `rights` are the operator's right ids. `core` sets
  // [CORE] keys of the hub's server.ini beside or instead of the harness's own (MaxConnection 50,
  // DataBaseConnPoolSize 4).
  ClientBenchHub(const std::string& name, const std::vector<std::string>& rights,
                 const std::map<std::string, std::string>& core = {});
  ~ClientBenchHub();

  int port() const { return port_; }
  // The hub's process id.
  int hubPid() const;
  const std::string& login() const { return login_; }
  const std::filesystem::path& work() const { return work_; }
  MYSQL* db() { return db_.conn; }
  const std::string& password() const { return password_; }
  // UserLogin of the operator with the client's push port; dies when refused.
  LoginSession logIn(int listenPort = 4000);
  // Makes this process a client of the work tree, as the client program runs: the working folder
  // <work>/bin, conf/client.ini (push port on loopback), the pictures, the built plug-ins and
  // language libraries, the language loaded. Call after the QApplication is made.
  void becomeClient(int languageId = 1033);

 private:
  std::filesystem::path work_;
  BenchDatabase db_;
  int port_ = 0;
  std::string login_ = "bench.operator";
  std::string password_ = "Bench-pass-64";
};

// The process's resident and peak resident memory in KiB (/proc/self/status).
long residentKiB();
long peakResidentKiB();

}  // namespace qarv::bench
