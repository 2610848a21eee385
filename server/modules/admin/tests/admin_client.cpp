#include "server/modules/admin/tests/admin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include <gtest/gtest.h>

#include "platform/wirelink/asn1.h"

namespace admin::test {

namespace {

using qarv::test::HubClient;

class Builder {
 public:
  Builder(int group, int command, bool replyWanted) : p_(4096, 0) {
    p_[0] = 1;
    p_[1] = 1;
    p_[2] = static_cast<unsigned char>(group);
    p_[3] = static_cast<unsigned char>(command);
    p_[5] = replyWanted ? 1 : 0;
  }
  void add(const Field& f) {
    unsigned char* next = nullptr;
    char err[ASN_ERRBUF_SIZE] = {};
    const int size = static_cast<int>(f.text.size());
    switch (f.kind) {
      case Field::Int:
        next = asn_build_int(pos_, &remaining_, ASN_INTEGER, &f.value, 4, err);
        break;
      case Field::OctetText:
        next = asn_build_string(pos_, &remaining_, ASN_OCTET_STR, f.text.data(), size, err);
        break;
      case Field::BitText:
        next = asn_build_bitstring(pos_, &remaining_, ASN_BIT_STR, f.text.data(), size, err);
        break;
      case Field::NullValue:
        next = asn_build_null(pos_, &remaining_, ASN_NULL, err);
        break;
      case Field::Sequence:
        next = asn_build_sequence(pos_, &remaining_, ASN_SEQUENCE, ++records_, err);
        break;
    }
    if (!next) ADD_FAILURE() << "request field does not fit: " << err;
    else pos_ = next;
  }
  Packet finish() {
    int length = 4096 - remaining_;
    Packet out(p_.begin(), p_.begin() + length);
    out[6] = static_cast<unsigned char>(length >> 8);
    out[7] = static_cast<unsigned char>(length & 0xff);
    return out;
  }

 private:
  Packet p_;
  unsigned char* pos_ = p_.data() + 8;
  int remaining_ = 4096 - 8;
  int records_ = 0;
};

}  // namespace

Packet request(int group, int command, const std::vector<Field>& fields, bool replyWanted) {
  Builder b(group, command, replyWanted);
  for (const Field& f : fields) b.add(f);
  return b.finish();
}

std::vector<Packet> chunked(int group, int command, const std::vector<Field>& lead,
                            const std::vector<std::vector<Field>>& items, int perPacket) {
  std::vector<Packet> out;
  if (items.empty()) {
    Builder b(group, command, true);
    b.add(0);
    b.add(0);
    for (const Field& f : lead) b.add(f);
    out.push_back(b.finish());
    return out;
  }
  const int count = static_cast<int>((items.size() - 1) / perPacket + 1);
  for (int number = 1; number <= count; ++number) {
    Builder b(group, command, true);
    b.add(count);
    b.add(number);
    for (const Field& f : lead) b.add(f);
    for (size_t i = static_cast<size_t>(number - 1) * perPacket; i < items.size() && i < size_t(number) * perPacket; ++i) {
      b.add(Seq{});
      for (const Field& f : items[i]) b.add(f);
    }
    out.push_back(b.finish());
  }
  return out;
}

Body decode(const Packet& p) {
  Body body;
  const unsigned char* pos = p.data() + 8;
  int remaining = static_cast<int>(p.size()) - 8;
  char err[ASN_ERRBUF_SIZE] = {};
  while (remaining > 0) {
    Element e;
    unsigned char tag = *pos, type = 0;
    const unsigned char* next = nullptr;
    char buf[4096] = {};
    int size = sizeof buf;
    switch (tag) {
      case 0x02:
        type = ASN_INTEGER;
        next = asn_parse_int(pos, &remaining, &type, &e.value, 4, err);
        break;
      case 0x03:
        type = ASN_BIT_STR;
        next = asn_parse_bitstring(pos, &remaining, &type, buf, &size, err);
        if (next) e.text.assign(buf, static_cast<size_t>(size));
        break;
      case 0x04:
        type = ASN_OCTET_STR;
        next = asn_parse_string(pos, &remaining, &type, buf, &size, err);
        if (next) e.text.assign(buf, static_cast<size_t>(size));
        break;
      case 0x05:
        type = ASN_NULL;
        next = asn_parse_null(pos, &remaining, &type, err);
        break;
      default:
        type = ASN_SEQUENCE;
        next = asn_parse_sequence(pos, &remaining, &type, ASN_SEQUENCE, "record", err);
        break;
    }
    if (!next) {
      ADD_FAILURE() << "reply element does not decode: " << err;
      break;
    }
    e.type = type;
    body.push_back(e);
    pos = next;
  }
  return body;
}

Single ask(int port, const std::vector<Packet>& packets, int timeoutMs) {
  Single out;
  HubClient c(port, HubClient::OnRefusal::Fail);
  for (const Packet& p : packets)
    if (!c.send(p)) return out;
  Packet reply;
  if (!c.receive(reply, timeoutMs)) return out;
  out.received = true;
  out.header.assign(reply.begin(), reply.begin() + 8);
  EXPECT_EQ((reply[6] << 8) | reply[7], static_cast<int>(reply.size()));
  out.body = decode(reply);
  return out;
}

List askList(int port, const Packet& packet) {
  List out;
  HubClient c(port, HubClient::OnRefusal::Fail);
  if (!c.send(packet)) return out;
  for (;;) {
    Packet p;
    if (!c.receive(p)) return out;
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], packet[2]);
    EXPECT_EQ(p[3], packet[3]);
    Body body = decode(p);
    if (body.size() < 2 || body[0].type != ASN_INTEGER || body[1].type != ASN_INTEGER) return out;
    out.counts.push_back(body[0].value);
    out.numbers.push_back(body[1].value);
    for (size_t i = 2; i < body.size(); ++i) {
      if (body[i].type == ASN_SEQUENCE) out.records.emplace_back();
      else if (!out.records.empty()) out.records.back().push_back(body[i]);
    }
    if (body[1].value == body[0].value) {
      out.complete = true;
      return out;
    }
  }
}

bool noReply(int port, const Packet& packet, int waitMs) {
  HubClient c(port, HubClient::OnRefusal::Fail);
  Packet reply;
  return c.send(packet) && !c.receive(reply, waitMs);
}

LoginAnswer loginAnswerFrom(const char* sourceAddress, int port, const std::string& name, const std::string& password,
                            int listenPort, int waitSeconds) {
  const Packet p = request(1, 1, {Bits{name}, Bits{password}, port, listenPort});
  // An IPv6 source ("::1") reaches the hub at ::1, any other at 127.0.0.1.
  const bool v6 = std::string_view(sourceAddress).find(':') != std::string_view::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_storage localAddress{}, hubAddress{};
  socklen_t size = 0;
  if (v6) {
    auto* local = reinterpret_cast<sockaddr_in6*>(&localAddress);
    auto* hub = reinterpret_cast<sockaddr_in6*>(&hubAddress);
    local->sin6_family = hub->sin6_family = AF_INET6;
    inet_pton(AF_INET6, sourceAddress, &local->sin6_addr);
    inet_pton(AF_INET6, "::1", &hub->sin6_addr);
    hub->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in6);
  } else {
    auto* local = reinterpret_cast<sockaddr_in*>(&localAddress);
    auto* hub = reinterpret_cast<sockaddr_in*>(&hubAddress);
    local->sin_family = hub->sin_family = AF_INET;
    inet_pton(AF_INET, sourceAddress, &local->sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &hub->sin_addr);
    hub->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in);
  }
  timeval wait{waitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  LoginAnswer answer;
  unsigned char reply[100];
  ssize_t got = 0;
  // The INTEGER (type 2, its length, its bytes) at `at`, once it has arrived; -1 when it never does.
  auto integer = [&](size_t at) {
    ssize_t n;
    while ((got < static_cast<ssize_t>(at + 2) || got < static_cast<ssize_t>(at + 2 + reply[at + 1])) &&
           (n = recv(fd, reply + got, sizeof reply - got, 0)) > 0)
      got += n;
    if (got < static_cast<ssize_t>(at + 2) || reply[at] != 2 || got < static_cast<ssize_t>(at + 2 + reply[at + 1]))
      return -1;
    int value = 0;
    for (int i = 0; i < reply[at + 1]; ++i) value = value * 256 + reply[at + 2 + i];
    return value;
  };
  if (bind(fd, reinterpret_cast<sockaddr*>(&localAddress), size) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&hubAddress), size) == 0 &&
      send(fd, p.data(), p.size(), 0) == static_cast<ssize_t>(p.size())) {
    answer.result = integer(8);  // after the header
    if (answer.result == 7) answer.seconds = integer(10 + reply[9]);
  }
  close(fd);
  return answer;
}

int loginFrom(const char* sourceAddress, int port, const std::string& name, const std::string& password,
              int listenPort, int waitSeconds) {
  return loginAnswerFrom(sourceAddress, port, name, password, listenPort, waitSeconds).result;
}

}  // namespace admin::test
