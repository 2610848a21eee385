#pragma once
// What the client-side benchmarks share: a throw-away MariaDB with the schema, the built hub and
// modules in a work tree, and one operator logged in as the client logs in. Client benchmarks
// (plug-in requests, transfers, lists) start one of these and time their requests against it.
#include <string>
#include <vector>

#include "bench/common/benchrun.h"

namespace qarv::bench {

class ClientBenchHub {
 public:
  // Starts MariaDB and the hub (dies on failure); `rights` are the operator's right ids.
  ClientBenchHub(const std::string& name, const std::vector<std::string>& rights);
  ~ClientBenchHub();

  int port() const { return port_; }
  const std::string& login() const { return login_; }
  const std::filesystem::path& work() const { return work_; }
  MYSQL* db() { return db_.conn; }
  // UserLogin of the operator; dies when refused.
  void logIn();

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
