#pragma once
// The operator client's push listener: a wirelink server on loopback that keeps every push it
// receives, device status (module 6), inventory notices (module 2) and backup files (3/4/16)
// put together from their fragments.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wirelink/tcp.h"

namespace e2e {

struct StatusPush {
  std::string oui, serialNumber;
  int status = -1;
};

struct PushedFile {
  std::string path;  // destination path as sent ("dir|name")
  int size = 0;      // the size the packets announced
  std::string bytes;
  bool complete = false;  // the packet whose number equals the total arrived
};

class PushListener {
 public:
  PushListener();
  ~PushListener();
  PushListener(const PushListener&) = delete;
  PushListener& operator=(const PushListener&) = delete;

  int port() const { return port_; }
  std::vector<StatusPush> statusPushes();
  // (group, command) of each push of module 2.
  std::vector<std::pair<int, int>> inventoryPushes();
  // Finished backup files by destination path.
  std::map<std::string, PushedFile> files();
  // Pushes that could not be read.
  int broken();

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
  void take(int connection, const unsigned char* packet, int length);

  wirelink_server* server_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<StatusPush> status_;
  std::vector<std::pair<int, int>> inventory_;
  std::map<int, PushedFile> partial_;  // by connection handle
  std::map<std::string, PushedFile> files_;
  int broken_ = 0;
};

}  // namespace e2e
