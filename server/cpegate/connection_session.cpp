// Connection bookkeeping: the ConnectionSession held as the connection's user data.
#include "server/cpegate/connection_session.h"

#include "server/cpegate/refusals.h"
#include "server/cpegate/session_log.h"
#include "server/cpegate/session_store.h"

namespace {

ConnectionSession* heldOrNull(httpd_conn_t* conn) { return static_cast<ConnectionSession*>(httpd_get_user_data(conn)); }

void releaseSession(void* data) {
  auto* held = static_cast<ConnectionSession*>(data);
  // The connection closes (or times out) on a challenge of an Inform that no proof followed.
  if (held->challenged && !held->session && !held->challengedKey.empty())
    cpegate::note_unanswered_challenge(held->peer, held->challengedKey);
  delete held;
}

ConnectionSession& heldOf(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  if (!held) httpd_set_user_data(conn, held = new ConnectionSession, releaseSession);
  return *held;
}

}  // namespace

std::shared_ptr<HostData> newSession() {
  return std::shared_ptr<HostData>(new HostData, [](HostData* s) {
    if (!s->ended) log_session_end(*s, "connection closed before the end");
    delete s;
  });
}

HostData* sessionOf(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  return held ? held->session.get() : nullptr;
}

std::shared_ptr<HostData> sharedSessionOf(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  return held ? held->session : nullptr;
}

void holdSession(httpd_conn_t* conn, std::shared_ptr<HostData> session) {
  auto* old = heldOrNull(conn);
  auto* held = new ConnectionSession;
  held->session = std::move(session);
  httpd_set_user_data(conn, held, releaseSession);
  delete old;
}

void dropSession(httpd_conn_t* conn, SessionStore& sessions) {
  auto* held = heldOrNull(conn);
  httpd_set_user_data(conn, nullptr, nullptr);
  if (held && held->session) sessions.drop(held->session->token);
  delete held;
}

void admitWhenProven(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  if (held && held->session && !held->session->unchecked && !held->challenged) httpd_conn_admit(conn);
}

bool challengedBefore(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  return held && held->challenged;
}

std::string peerOf(httpd_conn_t* conn) {
  char address[64] = "";
  httpd_get_peer_address(conn, address, sizeof address);
  return address;
}

void noteChallenged(httpd_conn_t* conn) {
  ConnectionSession& held = heldOf(conn);
  held.challenged = true;
  if (held.peer.empty()) held.peer = peerOf(conn);
}

void challenge(httpd_conn_t* conn, int scheme, bool stale) {
  noteChallenged(conn);
  herror_t err = httpd_send_challenge(conn, scheme, stale ? 1 : 0);
  if (err) herror_release(err);
}

void noteChallengedInform(httpd_conn_t* conn, const std::string& deviceKey) { heldOf(conn).challengedKey = deviceKey; }

std::string challengedKeyOf(httpd_conn_t* conn) {
  auto* held = heldOrNull(conn);
  return held ? held->challengedKey : std::string();
}

void noteHeadCheck(httpd_conn_t* conn, const hrequest_t* req, HeadCheck check) {
  ConnectionSession& held = heldOf(conn);
  held.headRequest = req;
  held.head = std::move(check);
}

bool takeHeadCheck(httpd_conn_t* conn, const hrequest_t* req, HeadCheck& check) {
  auto* held = heldOrNull(conn);
  if (!held || !held->headRequest) return false;
  const bool ours = held->headRequest == req;
  if (ours) check = held->head;
  held->headRequest = nullptr;
  held->head = HeadCheck{};
  return ours;
}
