// The watch over deadlines and peers that left while their request was handled.
#include "platform/http/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

// How often the deadlines are checked and handled connections are looked at for a peer that left.
constexpr auto kWatchStep = std::chrono::milliseconds(100);

}  // namespace

// Deadlines of request heads and bodies, and peers that closed while their request was handled: the
// libmicrohttpd threads do not look at a suspended connection, and a slow sender keeps its idle
// timer fresh with every byte.
void Server::watch() {
  std::vector<pollfd> fds;
  std::vector<httpd_conn*> handled;
  std::unique_lock w(watchMu_);
  while (watching_) {
    watchCv_.wait_for(w, kWatchStep, [this] { return !watching_; });
    if (!watching_) break;
    w.unlock();
    trimFreedMemory(toolbelt::steadyMs());
    remeasureHandshakes(toolbelt::steadyMs());
    fds.clear();
    handled.clear();
    {
      std::lock_guard lk(connMu_);
      int64_t now = toolbelt::steadyMs();
      endKeptPlaces(now);
      for (httpd_conn* conn : conns_) {
        if (conn->closed || conn->fd < 0) continue;
        int64_t due = conn->deadlineMs.load();
        auto phase = static_cast<Phase>(conn->phase.load());
        if (due != 0 && now >= due && phase != Phase::Work) {
          conn->deadlineMs = 0;
          // The socket stays libmicrohttpd's: shut down, it reads the end and closes the connection.
          shutdown(conn->fd, SHUT_RDWR);
          if (conn->refusal != 0) continue;
          if (conn->admissionDue.load()) {
            std::string line = "a connection from " + conn->address + " was not admitted within " +
                               std::to_string(active_.admissionSeconds) + " s of its accept: closed";
            noteRefusal(Refusal::Unproven, line.c_str());
            continue;
          }
          bool head = phase == Phase::Head;
          char line[200];
          std::snprintf(line, sizeof line, "a request %s from %s did not arrive within %d s: connection closed",
                        head ? "head" : "body", conn->address.c_str(),
                        head ? active_.headerTimeoutSeconds : active_.bodyTimeoutSeconds);
          noteRefusal(head ? Refusal::HeadDeadline : Refusal::BodyDeadline, line);
        } else if (phase == Phase::Work && !conn->gone) {
          fds.push_back(pollfd{conn->fd, POLLRDHUP, 0});
          handled.push_back(conn);
        }
      }
      if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
          handled[i]->gone = true;
          std::string line = "the client " + handled[i]->address +
                             " closed its connection while its request was handled: the handler is told to stop";
          noteRefusal(Refusal::ClientGone, line.c_str());
        }
      }
    }
    w.lock();
  }
}

}  // namespace qarv::http
