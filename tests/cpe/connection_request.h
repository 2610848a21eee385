#pragma once
// The CPEs' connection-request listener: one TCP port that answers the ACS's HTTP GETs, for any number
// of test CPEs (each under a path of its own, "/<serial number>"). Demands credentials when set: Digest, as
// TR-069 has a CPE ask, or Basic.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qarv::testcpe {

enum class CrAuth { Digest, Basic };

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
  void setCredentials(const std::string& user, const std::string& password, CrAuth scheme = CrAuth::Digest);
  // Every request is answered with this status, whatever it brings (a busy CPE's 503); 0: as its
  // credentials decide.
  void answerWith(int status);
  // Called (on the listener's thread) with the path of every accepted request.
  void setOnRequest(std::function<void(const std::string& path)> onRequest);
  // The URL a CPE reports for itself.
  std::string urlFor(const std::string& serialNumber) const;
  // Accepted requests for a path ("/<serial>"), and those whose credentials were refused, in all.
  int accepted(const std::string& path);
  // Every request for a path, accepted or not.
  int requests(const std::string& path);
  int refused() const { return refused_.load(); }
  // Requests that carried Basic credentials, whatever was asked.
  int basicCredentialsSeen() const { return basicSeen_.load(); }

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string user_, password_;
  CrAuth scheme_ = CrAuth::Digest;
  int status_ = 0;
  std::string nonce_;
  std::map<std::string, int> accepted_;
  std::map<std::string, int> requests_;
  std::function<void(const std::string&)> onRequest_;
  std::atomic<int> refused_{0};
  std::atomic<int> basicSeen_{0};
};

}  // namespace qarv::testcpe
