#pragma once
// One POST's envelopes as the envelope loop and the message handlers see them: the envelope being
// read, its header, and the answers gathered for the reply.
#include <cstddef>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/http/httpd.h"
#include "platform/soapcodec/soapcodec.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;


enum CpeFaultCode {
  kFaultMethodNotSupported = 8000,
  kFaultInternalError = 8002,
  kFaultInvalidArguments = 8003,
  kFaultRetryRequest = 8005
};

// A codec structure freed by its own function.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* x) : p(x) {}
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Whether a message name is a CPE's answer to an RPC ("...Response"), not a request of its own.
bool isAnswerName(const std::string& name);

struct PostRequest {
  PostRequest(CwmpEndpoint& e, httpd_conn_t* c, hrequest_t* r, const CpeProof* v) : ep(e), conn(c), req(r), verified(v) {}

  CwmpEndpoint& ep;
  httpd_conn_t* conn;
  hrequest_t* req;
  const CpeProof* verified;  // the session's pair, when this request's credentials passed for it
  bool unchecked = false;    // its credentials were not checked (GatePass::unchecked)
  bool challenged = false;   // the Inform's CPE must prove its pair: the request is answered 401
  bool stale = false;
  bool later = false;        // the database is away, or no room for the body's parse: answered 503 with Retry-After
  bool closed = false;       // answered already (credentials withheld), the connection closed
  // The envelope being read: from its start to the end of the body.
  const char* env = nullptr;
  size_t remaining = 0;
  std::string cpeId;
  bool idSent = false;         // the envelope carried a cwmp:ID (cpeId, maybe empty): answers carry it back
  bool endSession = false;     // the session table ended the session: 204
  std::string notUnderstood;   // a header entry the envelope wants understood and this side does not know
  int version = 0;
  int negotiatedVersion = 0;   // the highest version both sides support, by the envelope's header
  unsigned sessionTimeout = 0;  // the CPE's SessionTimeout in the header, seconds (0: none)
  std::string replies;
  int answered = 0;

  // The current envelope's header: its cwmp:ID, what it wants understood, the version to answer in.
  void readHeader();
  // The device the current envelope comes from, for a log line: the session's, else the DeviceId of
  // an Inform as far as it can be read.
  std::string currentDevice();
  // A message refused for what it holds: a retry would bring the same.
  void refuseContent(const char* kind, const std::string& why);
  // Answers the CPE's request with a SOAP Fault.
  void fault(int code, const char* text);
  void reply(const char* name, const void* structure);
  // The cwmp:ID an answer carries back: null where the envelope carried none.
  const std::string* idCarried() const { return idSent ? &cpeId : nullptr; }
};
