#include "server/cpegate/cwmp_reply.h"

#include <string_view>
#include <vector>

#include "platform/soapcodec/soapcodec.h"

namespace {

// Envelopes are built in place; a message that does not fit is built again in a larger area, up to
// the largest envelope a CPE is sent.
constexpr size_t kFirstArea = 4096;
constexpr size_t kLargestArea = 4 * 1024 * 1024;

// `version` is the session version: its namespace for every envelope, and the version it chose for
// the header entries that tell it (`flags`).
template <class Body>
bool build(std::string& out, int version, const std::string* id, Body body, int flags = 0) {
  if (id) flags |= CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND;
  for (size_t area = kFirstArea; area <= kLargestArea; area *= 4) {
    std::vector<char> buf(area);
    size_t free = area;
    char* p = cwmp_build_soap_env_begin_version(buf.data(), &free, version);
    p = cwmp_build_soap_header_session(p, &free, flags, id ? id->c_str() : "", 0, 0, version);
    p = body(p, &free);
    p = cwmp_build_soap_env_end(p, &free);
    if (p) {
      out.append(buf.data(), area - free);
      return true;
    }
  }
  return false;
}

// Every answer says its encoding: CPEs that read the charset parameter find UTF-8 named.
constexpr const char* kContentType = "text/xml; charset=\"utf-8\"";

void release(herror_t err) {
  if (err) herror_release(err);
}

}  // namespace

bool appendEnvelope(std::string& out, int version, const std::string* id, const char* name, const void* structure) {
  // The InformResponse alone tells the version the session goes on in (UseCWMPVersion).
  const bool informResponse = name && std::string_view(name) == "InformResponse";
  return build(
      out, version, id, [&](char* p, size_t* free) { return cwmp_build_rpc_methods(name, p, free, structure); },
      informResponse ? CWMP_HEADER_USE_CWMP_VERSION : 0);
}

bool appendFaultEnvelope(std::string& out, int version, const std::string* id, int code, const char* text) {
  fault_struct* fault = fault_struct_new();
  if (!fault) return false;
  fault->FaultCode = code;
  fault->FaultString = cwmp_text_of(text);
  bool ok = build(out, version, id, [&](char* p, size_t* free) { return cwmp_build_soap_fault(p, free, fault); });
  fault_struct_free(fault);
  return ok;
}

bool appendMustUnderstandFault(std::string& out, int version, const std::string* id, const std::string& entry) {
  const std::string text = "Header entry " + entry + " not understood";
  return build(out, version, id,
               [&](char* p, size_t* free) { return cwmp_build_soap_must_understand_fault(p, free, text.c_str()); });
}

void sendEnvelopes(httpd_conn_t* conn, const std::string& body) {
  if (!body.empty()) httpd_set_header(conn, "Content-Type", kContentType);
  httpd_set_header(conn, "Content-Length", std::to_string(body.size()).c_str());
  char head[1024];
  size_t length = sizeof head;
  herror_t err = httpd_make_header(conn, 200, "OK", head, &length);
  if (err) {
    release(err);
    return;
  }
  std::string whole(head, length);
  whole += body;
  release(http_output_stream_write(httpd_get_output_stream(conn), whole.data(), whole.size()));
}

void sendNoContent(httpd_conn_t* conn) {
  httpd_set_header(conn, "Content-Type", kContentType);
  httpd_set_header(conn, "Content-Length", "0");
  http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
  release(httpd_send_header(conn, 204, "No Content"));
}

void sendStatusAndClose(httpd_conn_t* conn, int code, const char* reason) {
  httpd_set_header(conn, "Content-Length", "0");
  http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
  release(httpd_send_header(conn, code, reason));
}
