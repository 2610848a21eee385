#pragma once
// One operator connection to the hub (or to a module behind a wirelink server), as a plug-in
// opens one per request: whole packets out, whole packets in.
#include <vector>

#include "platform/wirelink/tcp.h"

namespace qarv::test {

using Packet = std::vector<unsigned char>;

class HubClient {
 public:
  // Ignore: a refused connection shows only in connected() and in failing sends (a test of a
  // stopped server). Fail: the test counts on the server, so a refusal fails it.
  enum class OnRefusal { Ignore, Fail };
  explicit HubClient(int port, OnRefusal onRefusal = OnRefusal::Ignore);
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  bool connected() const { return client_ != nullptr; }
  // The first send opens with the session packet of the current test secret (sessionsecret.h).
  bool send(const unsigned char* bytes, int length);
  bool send(const Packet& p) { return send(p.data(), static_cast<int>(p.size())); }
  // One whole packet within the time-out.
  bool receive(Packet& p, int timeoutMs = 5000);

 private:
  wirelink_client* client_ = nullptr;
  bool opened_ = false;
};

}  // namespace qarv::test
