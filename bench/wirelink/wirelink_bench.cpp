// Loopback benchmark of the module packet transport.
//   wirelink_bench [seconds] [--port N]   (--port: listen on 127.0.0.1:N; 0 or none: a port the kernel picks)
// 1. round trips: one client sends a request packet and waits for the reply, over and over;
// 2. list reply: one request answered with 20,000 packets of 5 records (a 100,000-device list);
// 3. 50 clients doing round trips at the same time.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/wirelink/asn1.h"
#include "platform/wirelink/tcp.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so setting the system time during a run does not bend the figures.
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Command 1: echo as a reply. Command 2: a list of 20,000 packets, each 5 device-like records.
void handler(wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
  // Byte 3 carries the command; a value other than 1 gets the list.
  if (p[3] == 1) {
    unsigned char reply[WIRELINK_MAX_PACKET];
    memcpy(reply, p, static_cast<size_t>(n));
    // Only the first byte changes, from 1 to 2, so the reply keeps the request's length n.
    reply[0] = 2;
    c->send(c, reply, n, 0, 0);
    return;
  }
  const int packets = 20000, perPacket = 5;
  unsigned char buf[WIRELINK_MAX_PACKET];
  char err[ASN_ERRBUF_SIZE];
  const char text[] = "CPE-000000000000-Some Manufacturer";
  for (int k = 1; k <= packets; ++k) {
    memset(buf, 0, sizeof buf);
    buf[0] = 2;
    buf[1] = 2;
    buf[2] = 1;
    buf[3] = 5;
    // The 8 header bytes are taken off first and the builders count left down, so total below
    // covers header and body: 300 bytes of body give 308.
    int left = WIRELINK_MAX_PACKET - 8;
    unsigned char* q = buf + 8;
    q = asn_build_int(q, &left, ASN_INTEGER, &packets, 4, err);
    q = asn_build_int(q, &left, ASN_INTEGER, &k, 4, err);
    for (int r = 0; r < perPacket; ++r) {
      // Ids run on across packets: packet 1 holds 1 to 5, packet 2 holds 6 to 10, and packet
      // 20,000 ends at 100,000.
      int id = (k - 1) * perPacket + r + 1;
      q = asn_build_sequence(q, &left, ASN_SEQUENCE, id, err);
      q = asn_build_int(q, &left, ASN_INTEGER, &id, 4, err);
      for (int f = 0; f < 10; ++f) q = asn_build_string(q, &left, ASN_OCTET_STR, text, sizeof text - 1, err);
      for (int f = 0; f < 5; ++f) q = asn_build_int(q, &left, ASN_INTEGER, &id, 4, err);
    }
    int total = WIRELINK_MAX_PACKET - left;
    // The length goes in high byte first: 1000 becomes 3 and 232.
    buf[6] = static_cast<unsigned char>(total >> 8);
    buf[7] = static_cast<unsigned char>(total);
    // A failed send ends the list, as the remaining packets would go to the same connection.
    if (c->send(c, buf, total, 0, 0) != 0) return;
  }
}

// A bare header: command 1 in byte 3 and its own length, 8, in the last two bytes.
unsigned char request[8] = {1, 2, 1, 1, 0, 1, 0, 8};

// Returns the number of completed round trips, or -1 if the connection cannot be opened. With a
// stop flag, seconds is ignored; without one, time counts from after the connect.
long roundTrips(int port, double seconds, const std::atomic<bool>* stop) {
  wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, nullptr, nullptr);
  if (!c) return -1;
  long n = 0;
  unsigned char buf[WIRELINK_MAX_PACKET];
  auto t0 = Clock::now();
  // The end is tested only between round trips, so one already started is finished and counted.
  while (stop ? !stop->load() : secondsSince(t0) < seconds) {
    // Goes in as the buffer's size and comes back as the packet's length, so it is set again each
    // time.
    int len = sizeof buf;
    if (wirelink_tcp_client_send(c, request, 8, nullptr) != 0 ||
        wirelink_tcp_client_recv(c, buf, &len, 5000, nullptr) != 0)
      break;
    ++n;
  }
  wirelink_tcp_client_close(c);
  return n;
}

}  // namespace

// Server and clients share this process, so the figures include the cost of both ends. Exit codes
// are 2 for bad arguments and 1 when the port cannot be opened.
int main(int argc, char** argv) {
  double seconds = 2.0;
  int listenPort = 0;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    // A last --port without a number falls to the other branch, where the leading '-' brings up
    // the usage text.
    if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      const long v = strtol(argv[++i], &end, 10);
      // Refuses trailing text such as 80x, an empty argument and numbers out of range; strtol
      // clamps an overflow, which the range test then catches.
      if (*end || end == argv[i] || v < 0 || v > 65535) {
        fprintf(stderr, "wirelink_bench: --port takes 0 to 65535, not \"%s\"\n", argv[i]);
        return 2;
      }
      listenPort = static_cast<int>(v);
    } else {
      seconds = strtod(argv[i], &end);
      if (argv[i][0] == '-' || *end || end == argv[i]) {
        fprintf(stderr, "usage: wirelink_bench [seconds] [--port N]\n");
        return 2;
      }
    }
  }
  wirelink_server* server = wirelink_server_create(handler, nullptr);
  int err = 0;
  if (wirelink_server_open(server, 1, "127.0.0.1", listenPort, 100, &err) != 0) {
    fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", listenPort, strerror(err));
    return 1;
  }
  // Asked only after opening, since with listenPort 0 the number is not known before.
  int port = wirelink_server_port(server);

  auto t0 = Clock::now();
  long n = roundTrips(port, seconds, nullptr);
  double s = secondsSince(t0);
  // For example, 40,000 round trips in 2 s print as 20,000 packets/s and 50.0 us each.
  printf("round trips, 1 client:    %ld in %.2f s = %.0f packets/s (%.1f us each)\n", n, s, n / s, 1e6 * s / n);

  wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, nullptr, nullptr);
  unsigned char list[8] = {1, 2, 1, 2, 0, 1, 0, 8};
  unsigned char buf[WIRELINK_MAX_PACKET];
  t0 = Clock::now();
  wirelink_tcp_client_send(c, list, 8, nullptr);
  int packets = 0, records = 0;
  for (;;) {
    int len = sizeof buf;
    if (wirelink_tcp_client_recv(c, buf, &len, 5000, nullptr) != 0) break;
    ++packets;
    const unsigned char* q = buf + 8;
    int left = len - 8, total = 0, number = 0;
    unsigned char type = ASN_INTEGER;
    char e[ASN_ERRBUF_SIZE];
    q = asn_parse_int(q, &left, &type, &total, 4, e);
    type = ASN_INTEGER;
    q = asn_parse_int(q, &left, &type, &number, 4, e);
    for (;;) {
      type = ASN_SEQUENCE;
      const unsigned char* r = asn_parse_sequence(q, &left, &type, ASN_SEQUENCE, "Parse Device", e);
      if (!r) break;
      ++records;
      q = r;
      // A record has 16 fields: the id, ten strings and five integers. Each is a type byte, a
      // length byte and the content, so a 34-character string moves q by 36.
      for (int f = 0; f < 16; ++f) {  // step over the record's fields
        int flen = q[1];
        q += 2 + flen;
        left -= 2 + flen;
      }
    }
    // Each packet carries the total and its own number, so the last one ends the loop without
    // waiting for a further receive.
    if (number == total) break;
  }
  s = secondsSince(t0);
  wirelink_tcp_client_close(c);
  printf("list reply:               %d packets, %d records in %.3f s = %.0f packets/s\n", packets, records, s,
         packets / s);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<long> total{0};
  t0 = Clock::now();
  for (int i = 0; i < 50; ++i) threads.emplace_back([&] { total += roundTrips(port, 0, &stop); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  // Each thread adds its count as it ends, so total is complete only after the joins.
  for (auto& t : threads) t.join();
  s = secondsSince(t0);
  printf("round trips, 50 clients:  %ld in %.2f s = %.0f packets/s\n", total.load(), s, total.load() / s);

  wirelink_server_destroy(server);
  return 0;
}
