#pragma once
// A copy of the installation's layout in a temporary folder, with the real filedepot program in
// its bin/ (a symbolic link, so the program finds its libraries beside its real file), and a
// small libcurl client for talking to it.
#include <curl/curl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "tests/support/testenv.h"

namespace depottest {

struct Reply {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::string body;
  bool sendBody = false;
  bool chunked = false;
  std::string user, password;
  unsigned long auth = CURLAUTH_NONE;
  std::vector<std::string> headers;  // extra request headers ("Range: bytes=0-9")
};

// One request on a new connection; the path is sent as it stands (no "/../" folding).
Reply send(int port, const Request& r);
Reply get(int port, const std::string& path);
Reply put(int port, const std::string& path, const std::string& body);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
using qarv::test::waitFor;

class DepotTree {
 public:
  DepotTree();
  ~DepotTree();
  DepotTree(const DepotTree&) = delete;
  DepotTree& operator=(const DepotTree&) = delete;

  // [FILE] of conf/systemParam.ini: ServerPort = port, FileDir = ../httproot, and the extra lines.
  void writeSettings(const std::vector<std::string>& extraLines = {});
  // Starts bin/filedepot with the arguments; with waitListening, until its port takes connections.
  bool start(const std::string& arguments = "0 0 1033", bool waitListening = true);
  void stop();
  // Ends it at once, as a crash or kill -9 does: nothing of it runs on to clean up.
  void kill();
  bool running();

  std::string dir;
  std::string httproot;  // dir + "/httproot"
  int port = 0;

 private:
  qarv::win32::PROCESS_INFORMATION process_;
};

using qarv::test::portOpen;

}  // namespace depottest
