// Helper program of the win32 tests: a child process with a chosen behaviour.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/winmsg.h"

using namespace qarv::win32;

namespace {

void touch(const std::string& path) { std::ofstream(path) << "ready\n"; }

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

double cpuMs() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return 100;
  const std::string& mode = a[0];
  if (mode == "exit" && a.size() == 2) return std::atoi(a[1].c_str());
  if (mode == "sleep" && a.size() == 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a[1].c_str())));
    return 0;
  }
  if (mode == "ignore-term" && a.size() == 2) {
    signal(SIGTERM, SIG_IGN);
    touch(a[1]);
    sleepForever();
  }
  if (mode == "burn" && a.size() == 3) {
    volatile unsigned long x = 0;
    while (cpuMs() < std::atof(a[1].c_str())) x = x + 1;
    touch(a[2]);
    sleepForever();
  }
  if (mode == "alloc" && a.size() == 3) {
    std::size_t bytes = static_cast<std::size_t>(std::atoi(a[1].c_str())) << 20;
    char* p = static_cast<char*>(std::malloc(bytes));
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    touch(a[2]);
    sleepForever();
  }
  if (mode == "cwd" && a.size() == 2) {
    char buf[4096];
    std::ofstream(a[1]) << (getcwd(buf, sizeof buf) ? buf : "?");
    return 0;
  }
  if (mode == "args" && a.size() >= 2) {
    std::ofstream out(a[1]);
    for (std::size_t i = 2; i < a.size(); ++i) out << "[" << a[i] << "]";
    return 0;
  }
  if (mode == "receive" && a.size() == 5) {
    // Logs every message and answers with the given result; message 0x7FFF ends the program.
    std::string log = a[4];
    LRESULT result = std::atol(a[3].c_str());
    auto done = std::make_shared<std::atomic<bool>>(false);
    MessageWindow window(a[1], a[2], MessageWindow::direct([=](const MessageWindow::Message& m) {
                           std::ofstream(log, std::ios::app)
                               << m.message << " " << m.wParam << " " << m.lParam << "\n";
                           if (m.message == 0x7FFF) *done = true;
                           return result;
                         }));
    if (!window.registered()) return 3;
    while (!*done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  if (mode == "hang" && a.size() == 3) {
    // Takes every message and never answers.
    auto held = std::make_shared<std::vector<MessageWindow::Reply>>();
    auto mutex = std::make_shared<std::mutex>();
    MessageWindow window(a[1], a[2], [=](const MessageWindow::Message&, MessageWindow::Reply r) {
      std::lock_guard lock(*mutex);
      held->push_back(r);
    });
    if (!window.registered()) return 3;
    sleepForever();
  }
  if (mode == "send" && a.size() == 7) {
    HWND w = FindWindowA(a[1].c_str(), a[2].c_str());
    if (!w) return 1;
    LRESULT result = 0;
    if (!SendMessageTimeoutA(w, static_cast<UINT>(std::atol(a[3].c_str())),
                             static_cast<WPARAM>(std::atol(a[4].c_str())),
                             static_cast<LPARAM>(std::atol(a[5].c_str())), INFINITE, &result))
      return 2;
    std::ofstream(a[6]) << result;
    return 0;
  }
  return 100;
}
