#include "tests/e2e/operator_session.h"

#include <algorithm>

#include "platform/wirelink/packet_reader.h"
#include "tests/support/sessionsecret.h"

namespace e2e {

namespace {
constexpr int kFragment = 4050;
constexpr int kReplyTimeoutMs = 20000;
}  // namespace

std::unique_ptr<PacketWriter> request(int module, int group, int command, int kind, int replyWanted) {
  auto w = std::make_unique<PacketWriter>(qarv::packet::LogContext{});
  w->setHeader(static_cast<uint8_t>(kind), static_cast<uint8_t>(module), static_cast<uint8_t>(group),
               static_cast<uint8_t>(command), static_cast<uint8_t>(replyWanted));
  return w;
}

std::vector<int> leadingInts(const Packet& reply, int n) {
  qarv::packet::FieldReader r(qarv::packet::LogContext{}, reply.data(), static_cast<int>(reply.size()));
  std::vector<int> v;
  int x = 0;
  while (static_cast<int>(v.size()) < n && r.readInt("x", x)) v.push_back(x);
  return v;
}

int OperatorSession::logIn(const std::string& password, int listenPort) {
  auto w = request(1, 1, 1);
  w->addBitString("Login", login_.data(), static_cast<int>(login_.size()));
  w->addBitString("Password", password.data(), static_cast<int>(password.size()));
  w->addInt("ConnectPort", port_);
  w->addInt("ListenPort", listenPort);
  qarv::test::HubClient c(port_);
  Packet reply;
  if (!c.send(w->finish(), w->length()) || !c.receive(reply, kReplyTimeoutMs)) return -1;
  // The session's secret follows the fields of the reply; the operator's requests open with it.
  qarv::packet::FieldReader r(qarv::packet::LogContext{}, reply.data(), static_cast<int>(reply.size()));
  int result = -1, id = 0, algorithm = 0;
  std::string text, secret;
  if (!r.readInt("retcode", result)) return -1;
  if (result == 1 && r.readInt("id", id) && r.readBitText("password", text, 100) && r.readInt("algorithm", algorithm) &&
      (algorithm != 0 || r.readBitText("key", text, 100)) && r.readText("secret", secret, 64)) {
    qarv::test::setSessionSecret(secret);
    sessionId_ = id;
  }
  return result;
}

int OperatorSession::logOut() {
  auto w = request(1, 1, 16);
  w->addString("login", login_);
  w->addInt("id", sessionId_);
  const std::vector<int> reply = ask(*w, 1);
  return reply.empty() ? -1 : reply[0];
}

std::vector<int> OperatorSession::ask(PacketWriter& w, int n) {
  qarv::test::HubClient c(port_);
  Packet reply;
  if (!c.send(w.finish(), w.length()) || !c.receive(reply, kReplyTimeoutMs)) return {};
  return leadingInts(reply, n);
}

std::vector<int> OperatorSession::upload(int module, int group, int command, const std::vector<int>& ownInts,
                                         const std::string& data, int n) {
  qarv::test::HubClient c(port_);
  const int count = data.empty() ? 1 : static_cast<int>((data.size() - 1) / kFragment + 1);
  for (int number = 1; number <= count; ++number) {
    const size_t off = static_cast<size_t>(number - 1) * kFragment;
    const size_t size = std::min<size_t>(kFragment, data.size() - std::min(off, data.size()));
    // The plug-in asks for the answer on a short last packet only; these requests answer anyway.
    const bool lastShort = number == count && data.size() % kFragment != 0;
    auto w = request(module, group, command, 4, lastShort ? 1 : 0);
    w->addInt("total", count);
    w->addInt("number", number);
    w->addString("login", login_);
    for (int v : ownInts) w->addInt("own", v);
    w->addBitString("content", data.data() + off, static_cast<int>(size));
    if (!c.send(w->finish(), w->length())) return {};
  }
  Packet reply;
  if (!c.receive(reply, kReplyTimeoutMs)) return {};
  return leadingInts(reply, n);
}

std::vector<Packet> OperatorSession::askList(PacketWriter& w) {
  qarv::test::HubClient c(port_);
  std::vector<Packet> packets;
  if (!c.send(w.finish(), w.length())) return packets;
  for (;;) {
    Packet p;
    if (!c.receive(p, kReplyTimeoutMs)) return packets;
    packets.push_back(p);
    auto lead = leadingInts(p, 2);
    if (lead.size() < 2 || lead[0] == lead[1]) return packets;
  }
}

}  // namespace e2e
