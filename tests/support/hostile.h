#pragma once
// Hostile clients for tests of the servers on loopback: raw connections from a chosen loopback source
// address (127.0.0.0/8 all reaches this host, so an attack and a normal client differ in address),
// and slow senders that trickle a request a byte at a time.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qarv::test {

// A blocking TCP connection to the loopback (127.0.0.1, or ::1 from an IPv6 source) at port from the
// source address; -1 when it cannot be opened. An IPv6 source is bound freely (IP_FREEBIND): it reaches
// back only where the host routes its block to itself.
int connectFrom(int port, const std::string& source = "127.0.0.1");
// Whether a connection from source to a listener of its own on the loopback opens within timeoutMs: the
// host lets a test play a peer at that address.
bool reachesLoopbackFrom(const std::string& source, int timeoutMs);
bool sendAll(int fd, const std::string& bytes);
// A connection the server has surely taken: the request (kept alive) sent from source and its whole answer
// (by its Content-Length) read; the socket, or -1 when no 200 came. A connection merely opened may still wait
// in the listen backlog while a later one is accepted.
int openServedConnection(int port, const std::string& source, const std::string& request);
// One whole answer (its head and a body of its Content-Length) as received; what came when the peer closed or
// timeoutMs passed first.
std::string receiveAnswer(int fd, int timeoutMs);
// What arrives until the peer closes or timeoutMs passes; *closed says which.
std::string receiveUntilClosed(int fd, int timeoutMs, bool* closed = nullptr);
// One request on a new connection from source: the answer as received until the server closed or timeoutMs.
std::string exchangeFrom(int port, const std::string& source, const std::string& request, int timeoutMs = 5000);
// The status code of a raw answer ("HTTP/1.1 503 ..." gives 503), 0 when there is none.
int statusOf(const std::string& answer);
// The value of a header of a raw answer (name in any case), empty when absent.
std::string headerOf(const std::string& answer, const std::string& name);
// The Inform made heavy: `parameters` parameters more, the last with a value of `valueBytes` bytes
// 0xE9 (é in ISO-8859-1, which the body then declares: read as it stands it is not UTF-8).
std::string heavyInform(std::string inform, int parameters, size_t valueBytes);
// The threads of a process now.
int threadCount(int pid);
// The resident memory of a process now (VmRSS), in KiB; 0 when it cannot be read.
long residentKiB(int pid);

// A flood of connections that each send `packet` and close at once, without waiting for an answer:
// `each` from every source address, one thread a source. Meanwhile the thread ids of process `pid` are
// sampled every 2 ms; `newThreads`: how many showed up that were not there before (the flood's own
// threads among them when `pid` is this process).
struct Flood {
  int sent = 0;
  size_t newThreads = 0;
};
Flood floodOnePacketConnections(int port, const std::vector<std::string>& sources, int each, const std::string& packet,
                                int pid);

// count connections from source that each send `opening` and then one byte of `filler` every stepMs, until the
// server closes them or the object goes.
class SlowSenders {
 public:
  SlowSenders(int port, const std::string& source, int count, std::string opening, int stepMs = 200);
  ~SlowSenders();
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;
  int opened() const { return opened_; }
  int closedByServer() const { return closed_.load(); }
  // Waits until every opened connection was closed by the server, at most timeoutMs; true when all were.
  bool waitAllClosed(int timeoutMs);

 private:
  void trickle();
  std::vector<int> fds_;
  std::vector<bool> done_;
  int opened_ = 0;
  int stepMs_;
  std::atomic<int> closed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Slow senders as an attacker keeps them up, until `until`: connection i comes from
// sources[i % sources.size()], sends openings[i % openings.size()] and then a byte every stepMs; one the
// server closes is opened again at once. How many connections were opened (reopened ones too) and cut.
struct SlowCrowd {
  int opened = 0, cut = 0;
};
SlowCrowd holdSlowCrowd(int port, const std::vector<std::string>& sources, const std::vector<std::string>& openings,
                        int count, std::chrono::steady_clock::time_point until, int stepMs = 200);

// Connections that each send a whole packet at once and again every stepMs, as an attacker holds them
// until `until`: connection i comes from sources[i % sources.size()] and sends packet(i) (empty: nothing
// at all); one the server closes is opened again at its next step. Whatever the server sends is read and
// dropped.
struct PacketCrowd {
  int opened = 0, connectFailures = 0;
  int cut = 0;        // closed by the server
  int cutAtOnce = 0;  // of them, within a second of their opening: refused at the door or at the first packet
                      // (a second, not less: a loaded test machine answers slowly)
  int heldMost = 0;   // open past that second at once, at most
};
PacketCrowd holdPacketCrowd(int port, const std::vector<std::string>& sources, int count,
                            const std::function<std::string(int)>& packet, std::chrono::steady_clock::time_point until,
                            int stepMs);

// Connections as an attacker holds them until stop() or the object goes: count of them, connection i from
// sources[i % sources.size()], each sending packet(i) at once and again every stepMs (empty: nothing at all),
// and opened again at once when the server closes it. Whatever the server sends is read and dropped. One
// thread a source address.
class HeldCrowd {
 public:
  HeldCrowd(int port, const std::vector<std::string>& sources, int count, std::function<std::string(int)> packet,
            int stepMs);
  ~HeldCrowd();
  HeldCrowd(const HeldCrowd&) = delete;
  HeldCrowd& operator=(const HeldCrowd&) = delete;
  void stop();
  int opened() const { return opened_.load(); }  // reopened ones too
  int cut() const { return cut_.load(); }        // closed by the server
  int open() const { return open_.load(); }      // open now

 private:
  void hold(int port, std::string source, std::vector<int> connections);
  std::function<std::string(int)> packet_;
  int stepMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, cut_{0}, open_{0};
  std::vector<std::thread> threads_;
};

}  // namespace qarv::test
