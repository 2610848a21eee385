#pragma once
// The test's end of the client driver: a connection to the driver's socket in a running client.
#include <functional>
#include <string>
#include <vector>

namespace qarv::test {

// The library to preload into the client.
inline const char* clientDriverLibrary() { return QARV_CLIENTDRIVER_LIBRARY; }

class ClientDriver {
 public:
  ClientDriver() = default;
  ~ClientDriver();
  ClientDriver(const ClientDriver&) = delete;
  ClientDriver& operator=(const ClientDriver&) = delete;

  // Connects to the socket at `path`, waiting up to `timeoutMs` for the client to open it.
  bool connect(const std::string& path, int timeoutMs);
  // Runs one command; true when the driver answered "ok". The payload, or the reason it failed,
  // is in last().
  bool run(const std::vector<std::string>& words);
  const std::string& last() const { return last_; }
  // The payload split in records (rows, boxes, windows).
  std::vector<std::string> records() const;
  // Runs the command until it answers ok with a payload that `accept` takes, or time is up.
  bool waitFor(const std::vector<std::string>& words, const std::function<bool(const std::string&)>& accept,
               int timeoutMs);

 private:
  int fd_ = -1;
  std::string buffer_;
  std::string last_;
};

}  // namespace qarv::test
