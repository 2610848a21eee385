#pragma once
// The load side of the CWMP benchmark, run in a process of its own: many simulated CPEs, each running
// whole CWMP sessions one after the other (Inform, empty POST, an answer to every RPC until 204), a new
// TCP connection per session kept alive within it, as a CPE does. A few threads each drive many CPEs
// over non-blocking sockets; the RPCs are answered by the test CPE's code. Answers are read by their
// length (Content-Length, chunked, or up to the close), so servers that keep the connection and
// servers that close it are driven alike; a server that closes within a session is reconnected to.
// Beside the sessions: CPEs parked in the middle of a session (connection held open), slow senders
// and envelope bombs.
#include <functional>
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
  // The Inform body of session n (called on the load threads at once).
  std::function<std::string(long n)> inform;
  int sessionTimeoutMs = 15000;
  int sources = 16;  // loopback source addresses from sourceBase up: short connections do not run out of ports
  unsigned sourceBase = 0x7f000002;  // 127.0.0.2
  // The CPEs' ManagementServer pair, proved when the ACS challenges with Digest (empty user: none). Each
  // session starts without a nonce: its Inform is challenged, the later requests reuse the nonce.
  std::string acsUser, acsPassword;
  // As CPEs whose HTTP client keeps its Digest state from one session to the next: a session's Inform
  // already answers the last challenge (a rising count), challenged again only when the nonce is stale.
  bool keepNonce = false;
};

struct LoadResult {
  long sessions = 0;  // ended with 204
  long failures = 0;
  long refused = 0;   // answered 503
  long reconnects = 0;
  long rpcs = 0;      // ACS requests answered
  double elapsed = 0; // seconds from the first connect to the last session's end
  std::vector<double> latencies;  // seconds per good session
  std::string firstFailure;
};

LoadResult runLoad(const LoadPlan& plan);

// Opens one connection per Inform, sends it and reads the InformResponse, then holds the connection
// (a CPE in the middle of its session). The open connections' sockets; *answered counts the 200s.
std::vector<int> parkSessions(int port, const std::string& path, const std::vector<std::string>& informs,
                              int* answered);

// Hostile clients beside the load, from loopback addresses of their own (127.0.2.x, 127.0.3.x).
struct HostileResult {
  int slowOpened = 0, slowCutOff = 0;  // slow connections opened (reopened ones too), and those the server closed
  int bombs = 0, bombsAnswered = 0;    // envelope bombs, and those answered or closed
  double bombWorstSeconds = 0;         // the longest a bomb took to be answered or closed
};
// Runs for `seconds`: slow senders from four addresses (127.0.2.1-4) trickle a byte every 200 ms, half of
// them into a request head, half into a body behind a whole head, each opened again when the server
// closes it (slowOpened counts every opening); bombs post a 1 MB body of envelope markers each, one
// after the other on each of their connections.
HostileResult runHostile(int port, const std::string& path, int slowSenders, int bombs, double seconds);

// Informs that prove nothing, one after the other on each of `connections` kept-alive connections (connection i
// from sources[i % sources.size()]), each opened again when the server closes it. Without a guessed user
// they carry no credentials; with one, each answers the challenge its last Inform got with a wrong password.
// Until `total` answers came (0: no bound) or `seconds` passed.
struct FloodResult {
  long answers = 0, challenged = 0, refused = 0, other = 0;  // 401, 503, anything else
  long found = 0;  // answers 200 to the right password's guess: the guess was recognised
  long reconnects = 0, connectFailures = 0;
  double elapsed = 0;
};
// Guessing: the guesses are numbered across all connections, the `rightAt`-th (from 0; -1: none) brings
// `rightPassword`. `rotate`: a connection opened again takes the next source address (so that many
// addresses guess with fewer connections). `freshInform` (registering): each connection sends the Inform
// of a new device, numbered across all, proves `rightPassword` after its challenge and is closed on
// its answer.
FloodResult floodInforms(int port, const std::string& path, const std::vector<std::string>& sources, int connections,
                         const std::string& inform, const std::string& guessedUser, long total, double seconds,
                         long rightAt = -1, const std::string& rightPassword = std::string(), bool rotate = false,
                         const std::function<std::string(long)>& freshInform = {});

}  // namespace cwmpload
