// TLS settings: the protocol floor of every mode, the certificate and key blocks of the certificate file,
// and what a handshake with them costs this host.
#include <gnutls/gnutls.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/http/exchange.h"

namespace qarv::http {

std::string tlsPriorities(int mode) {
  // The modes name protocols down to SSL 2; none below TLS 1.2 is offered whatever the mode.
  if (mode < 0 || mode > 6) return {};
  return "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
}

bool splitPem(const std::string& pem, std::string* certificates, std::string* key) {
  certificates->clear();
  key->clear();
  size_t pos = 0;
  while ((pos = pem.find("-----BEGIN ", pos)) != std::string::npos) {
    size_t labelEnd = pem.find("-----", pos + 11);
    if (labelEnd == std::string::npos) return false;
    std::string label = pem.substr(pos + 11, labelEnd - (pos + 11));
    std::string endMark = "-----END " + label + "-----";
    size_t end = pem.find(endMark, labelEnd);
    if (end == std::string::npos) return false;
    end += endMark.size();
    std::string block = pem.substr(pos, end - pos) + "\n";
    if (label == "CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
      *certificates += block;
    } else if (label.size() >= 11 && label.compare(label.size() - 11, 11, "PRIVATE KEY") == 0) {
      if (!key->empty()) return false;  // which key goes with the certificate would be a guess
      *key = block;
    }
    pos = end;
  }
  return !certificates->empty() && !key->empty();
}

}  // namespace qarv::http

namespace qarv::http {
namespace {

// Two sessions in one thread, each writing into the other's buffer.
struct MemoryWire {
  std::string toServer, toClient;
};
struct End {
  std::string* in;
  std::string* out;
  gnutls_session_t session = nullptr;
};

ssize_t pushTo(gnutls_transport_ptr_t p, const void* data, size_t size) {
  static_cast<End*>(p)->out->append(static_cast<const char*>(data), size);
  return static_cast<ssize_t>(size);
}

ssize_t pullFrom(gnutls_transport_ptr_t p, void* data, size_t size) {
  End& e = *static_cast<End*>(p);
  if (e.in->empty()) {
    gnutls_transport_set_errno(e.session, EAGAIN);
    return -1;
  }
  const size_t n = std::min(size, e.in->size());
  memcpy(data, e.in->data(), n);
  e.in->erase(0, n);
  return static_cast<ssize_t>(n);
}

// One whole handshake of a client with the server's credentials; false when it cannot end.
bool oneHandshake(gnutls_certificate_credentials_t serverCred, gnutls_certificate_credentials_t clientCred,
                  gnutls_priority_t priorities) {
  MemoryWire wire;
  End server{&wire.toServer, &wire.toClient}, client{&wire.toClient, &wire.toServer};
  bool ok = gnutls_init(&server.session, GNUTLS_SERVER | GNUTLS_NONBLOCK) == GNUTLS_E_SUCCESS &&
            gnutls_init(&client.session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) == GNUTLS_E_SUCCESS;
  for (End* e : {&server, &client}) {
    if (!ok || !e->session) continue;
    ok = gnutls_priority_set(e->session, priorities) == GNUTLS_E_SUCCESS &&
         gnutls_credentials_set(e->session, GNUTLS_CRD_CERTIFICATE, e == &server ? serverCred : clientCred) ==
             GNUTLS_E_SUCCESS;
    gnutls_transport_set_ptr(e->session, e);
    gnutls_transport_set_push_function(e->session, &pushTo);
    gnutls_transport_set_pull_function(e->session, &pullFrom);
  }
  bool serverDone = false, clientDone = false;
  for (int round = 0; ok && !(serverDone && clientDone) && round < 64; ++round) {
    for (End* e : {&client, &server}) {
      bool& done = e == &server ? serverDone : clientDone;
      if (done) continue;
      const int rc = gnutls_handshake(e->session);
      if (rc == GNUTLS_E_SUCCESS)
        done = true;
      else if (rc != GNUTLS_E_AGAIN && rc != GNUTLS_E_INTERRUPTED)
        ok = false;
    }
  }
  for (End* e : {&server, &client})
    if (e->session) gnutls_deinit(e->session);
  return ok && serverDone && clientDone;
}

}  // namespace

double measureHandshakesPerSecond(const std::string& cert, const std::string& key, const std::string& password,
                                  const std::string& priorityText, int64_t forMs) {
  gnutls_certificate_credentials_t serverCred = nullptr, clientCred = nullptr;
  gnutls_priority_t priorities = nullptr;
  double rate = 0;
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())), static_cast<unsigned>(cert.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), static_cast<unsigned>(key.size())};
  if (gnutls_certificate_allocate_credentials(&serverCred) == GNUTLS_E_SUCCESS &&
      gnutls_certificate_allocate_credentials(&clientCred) == GNUTLS_E_SUCCESS &&
      gnutls_certificate_set_x509_key_mem2(serverCred, &c, &k, GNUTLS_X509_FMT_PEM,
                                           password.empty() ? nullptr : password.c_str(), 0) >= 0 &&
      gnutls_priority_init(&priorities, priorityText.c_str(), nullptr) >= 0) {
    // The first one warms what a process does once; then as many as fit in the time, three at least.
    if (oneHandshake(serverCred, clientCred, priorities)) {
      const auto begun = std::chrono::steady_clock::now();
      int done = 0;
      double ms = 0;
      while (done < 3 || ms < static_cast<double>(forMs)) {
        if (!oneHandshake(serverCred, clientCred, priorities)) break;
        ++done;
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
      }
      if (done >= 3 && ms > 0) rate = 1000.0 * done / ms;
    }
  }
  if (priorities) gnutls_priority_deinit(priorities);
  if (clientCred) gnutls_certificate_free_credentials(clientCred);
  if (serverCred) gnutls_certificate_free_credentials(serverCred);
  return rate;
}

}  // namespace qarv::http
