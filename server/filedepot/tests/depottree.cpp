#include "server/filedepot/tests/depottree.h"

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace qarv::win32;

namespace depottest {
namespace {

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new answer (after a 401 challenge)
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(" \t", colon + 1);
    size_t e = line.find_last_not_of(" \t\r\n");
    (*headers)[name] = v == std::string::npos || e < v ? "" : line.substr(v, e - v + 1);
  }
  return size * count;
}

struct Source {
  const std::string* body;
  size_t offset = 0;
};

size_t readSource(char* dest, size_t size, size_t count, void* user) {
  auto* s = static_cast<Source*>(user);
  size_t n = std::min(size * count, s->body->size() - s->offset);
  std::memcpy(dest, s->body->data() + s->offset, n);
  s->offset += n;
  return n;
}

}  // namespace

Reply send(int port, const Request& r) {
  Reply reply;
  CURL* h = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + r.path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  Source source{&r.body};
  curl_slist* extra = nullptr;
  if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.sendBody) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readSource);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    if (r.chunked)
      extra = curl_slist_append(extra, "Transfer-Encoding: chunked");
    else
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    extra = curl_slist_append(extra, "Expect:");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  for (const std::string& header : r.headers) extra = curl_slist_append(extra, header.c_str());
  if (extra) curl_easy_setopt(h, CURLOPT_HTTPHEADER, extra);
  if (r.auth != CURLAUTH_NONE) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, r.auth);
    curl_easy_setopt(h, CURLOPT_USERNAME, r.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, r.password.c_str());
  }
  reply.result = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(extra);
  curl_easy_cleanup(h);
  return reply;
}

Reply get(int port, const std::string& path) {
  Request r;
  r.path = path;
  return send(port, r);
}

Reply put(int port, const std::string& path, const std::string& body) {
  Request r;
  r.method = "PUT";
  r.path = path;
  r.body = body;
  r.sendBody = true;
  return send(port, r);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

DepotTree::DepotTree() {
  dir = qarv::test::makeTempDir("filedepot");
  httproot = dir + "/httproot";
  for (const char* sub : {"bin", "conf", "run", "httproot/download", "httproot/upload"})
    fs::create_directories(dir + "/" + sub);
  fs::create_symlink(FILEDEPOT_PROGRAM, dir + "/bin/filedepot");
  setenv("QARV_RUN_DIR", (dir + "/run").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  port = qarv::test::freeTcpPort();
  writeFile(dir + "/conf/server.ini", "[CORE]\nDataBasePWD=secret-of-the-server\n");
}

DepotTree::~DepotTree() {
  stop();
  fs::remove_all(dir);
}

void DepotTree::writeSettings(const std::vector<std::string>& extraLines) {
  std::string text = "[FILE]\nServerStatus=1\nListenAF=TCPIPv4\nServerIP=0.0.0.0\nServerPort=" +
                     std::to_string(port) + "\nFileDir=../httproot\n";
  for (const std::string& line : extraLines) text += line + "\n";
  writeFile(dir + "/conf/systemParam.ini", text);
}

bool DepotTree::start(const std::string& arguments, bool waitListening) {
  if (!CreateProcessA(dir + "/bin/filedepot " + arguments, dir + "/bin", &process_)) return false;
  if (!waitListening) return true;
  return waitFor([&] { return portOpen(port) || !running(); }) && running();
}

bool DepotTree::running() {
  unsigned code = 0;
  return process_.hProcess && GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE;
}

void DepotTree::kill() {
  if (!process_.hProcess) return;
  ::kill(process_.dwProcessId, SIGKILL);
  WaitForSingleObject(process_.hProcess, 10000);
  CloseHandle(process_.hProcess);
  process_.hProcess = nullptr;
}

void DepotTree::stop() {
  if (!process_.hProcess) return;
  TerminateProcess(process_.hProcess, 0);
  CloseHandle(process_.hProcess);
  process_.hProcess = nullptr;
}

}  // namespace depottest
