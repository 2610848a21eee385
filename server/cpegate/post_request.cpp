// The shared steps of reading one envelope: its header, and the answers and refusals it gets.
#include "server/cpegate/post_request.h"


#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/cwmp_reply.h"

void PostRequest::readHeader() {
  cpeId.clear();
  idSent = false;
  notUnderstood.clear();
  HostData* s = sessionOf(conn);
  // A session keeps the version its Inform settled.
  version = s ? s->cwmpVersion : 0;
  negotiatedVersion = 0;
  sessionTimeout = 0;
  Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
  size_t rem = remaining;
  if (h && cwmp_parse_soap_header(env, &rem, h.get())) {
    cpeId = cwmp_string(h->ID);
    idSent = h->ID.str != nullptr;
    notUnderstood = toolbelt::cutChars(cwmp_string(h->NotUnderstood), 128);
    if (!s) version = h->head.cwmp_version;
    negotiatedVersion = cwmp_negotiated_version(h.get(), h->head.cwmp_version);
    sessionTimeout = h->SessionTimeout;
  }
}

std::string PostRequest::currentDevice() {
  if (HostData* s = sessionOf(conn)) return loggableDevice(s->oui, s->serialNumber);
  Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
  size_t rem = remaining;
  if (inform && cwmp_parse_rpc_methods("Inform", env, &rem, inform.get()))
    return loggableDevice(cwmp_string(inform->DeviceId.OUI), cwmp_string(inform->DeviceId.SerialNumber));
  return "(unknown)";
}

void PostRequest::refuseContent(const char* kind, const std::string& why) {
  logContentRefused(kind, currentDevice(), peerOf(conn), why);
  fault(kFaultInvalidArguments, "Invalid arguments");
}

bool isAnswerName(const std::string& name) {
  return name.size() > 8 && name.compare(name.size() - 8, 8, "Response") == 0;
}

void PostRequest::fault(int code, const char* text) {
  if (appendFaultEnvelope(replies, version, idCarried(), code, text)) ++answered;
}

void PostRequest::reply(const char* name, const void* structure) {
  if (appendEnvelope(replies, version, idCarried(), name, structure))
    ++answered;
  else
    fault(kFaultInternalError, "Internal error");
}
