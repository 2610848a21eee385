#pragma once
// The load side of the CWMP benchmark: many simulated CPEs, each running whole CWMP sessions one
// after the other (Inform, empty POST, an answer to every RPC until 204), a new TCP connection per
// session kept alive within it, as a CPE does. A few threads each drive many CPEs over non-blocking
// sockets; the RPCs are answered by the test CPE's code.
#include <string>
#include <vector>

namespace cwmpload {

struct LoadPlan {
  int port = 0;              // the ACS on 127.0.0.1
  std::string path = "/acs";
  int concurrency = 500;     // CPEs in a session at any moment
  int threads = 8;
  double seconds = 10;       // stop starting sessions after this long...
  long maxSessions = 0;      // ...or after this many (0: no bound)
  // Sessions started per second in all (0: each CPE starts its next session at once). A session's
  // latency counts from its planned start, so a CPE that starts late is not flattered.
  double rate = 0;
  // One Inform body per device, in the order devices are taken (round robin).
  const std::vector<std::string>* informs = nullptr;
  int sessionTimeoutMs = 15000;
};

struct LoadResult {
  long sessions = 0;  // ended with 204
  long failures = 0;
  long rpcs = 0;      // ACS requests answered
  double elapsed = 0; // seconds from the first connect to the last session's end
  std::vector<double> latencies;  // seconds per good session
  std::string firstFailure;
};

LoadResult runLoad(const LoadPlan& plan);

double percentile(std::vector<double>& sorted, double p);

}  // namespace cwmpload
