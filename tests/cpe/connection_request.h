#pragma once
// The CPEs' connection-request listener: one TCP port that answers the ACS's HTTP GETs, for any number
// of test CPEs (each under a path of its own, "/<serial number>"). Demands Basic credentials when set.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qarv::testcpe {

class ConnectionRequestListener {
 public:
  ConnectionRequestListener() = default;
  ~ConnectionRequestListener() { stop(); }
  ConnectionRequestListener(const ConnectionRequestListener&) = delete;
  ConnectionRequestListener& operator=(const ConnectionRequestListener&) = delete;

  // Listens on 127.0.0.1:port (0: a free port); the port, or 0 on failure.
  int start(int port = 0);
  void stop();
  int port() const { return port_; }
  // Requests with other credentials get 401 (empty user: none demanded).
  void setCredentials(const std::string& user, const std::string& password);
  // Called (on the listener's thread) with the path of every accepted request.
  void setOnRequest(std::function<void(const std::string& path)> onRequest);
  // The URL a CPE reports for itself.
  std::string urlFor(const std::string& serialNumber) const;
  // Accepted requests for a path ("/<serial>"), and refused ones in all.
  int accepted(const std::string& path);
  int refused() const { return refused_.load(); }

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string user_, password_;
  std::map<std::string, int> accepted_;
  std::function<void(const std::string&)> onRequest_;
  std::atomic<int> refused_{0};
};

}  // namespace qarv::testcpe
