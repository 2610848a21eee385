#include "tests/cpe/testcpe.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <strings.h>

#include <tinyxml2.h>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/utf8text.h"
#include "tests/cpe/schema_check.h"

namespace qarv::testcpe {

namespace {

std::string textOf(const cwmp_text& t) { return t.str ? std::string(t.str, t.len) : std::string(); }
cwmp_text keep(const std::string& s) { return cwmp_text{s.data(), s.size()}; }

bool isNumeric(int type) { return type == CWMP_TYPE_INT || type == CWMP_TYPE_UNSIGNED_INT || type == CWMP_TYPE_BOOLEAN; }

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What went over the wire in one post: the body length of each request libcurl sent and the status
// of each answer, in order.
struct Exchange {
  std::vector<long long> sentBodies;
  std::vector<long> statuses;
};

long long headerNumber(std::string_view head, std::string_view name) {
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(at, end - at);
    if (line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0)
      return std::atoll(std::string(line.substr(name.size())).c_str());
    at = end + 1;
  }
  return 0;
}

int watch(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT) x->sentBodies.push_back(headerNumber(text, "Content-Length:"));
  if (type == CURLINFO_HEADER_IN && text.substr(0, 5) == "HTTP/" && text.size() > 12)
    x->statuses.push_back(std::atol(std::string(text.substr(text.find(' ') + 1, 3)).c_str()));
  return 0;
}

// The body reached the ACS only in a request that carried all of it: one without it (libcurl's
// authentication probe) that the ACS answered other than with a challenge was taken as an empty POST.
bool bodyDelivered(const Exchange& x, size_t body) {
  for (size_t i = 0; i < x.sentBodies.size(); ++i) {
    const long status = i < x.statuses.size() ? x.statuses[i] : 0;
    if (status != 401 && x.sentBodies[i] != static_cast<long long>(body)) return false;
  }
  return true;
}

// An IPv6 source is bound freely: a host that routes a whole block to itself (ip -6 route add local
// ... dev lo) holds none of its addresses.
int bindFreely(void*, curl_socket_t fd, curlsocktype) {
  const int on = 1;
  return setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Fills a response value from a stored parameter.
void fillValue(parameter_value_struct& v, const std::string& name, const Parameter& p) {
  v.Name = keep(name);
  v.Type = p.type;
  v.Value = keep(p.value);
  if (isNumeric(p.type)) v.IntValue = std::atoll(p.value.c_str());
}

}  // namespace

TestCpe::TestCpe(CpeConfig config)
    : config_(std::move(config)),
      model_(config_.tr181 ? DataModel::tr181(config_.identity) : DataModel::tr098(config_.identity)) {
  initCurlOnce();
  if (!config_.acsUser.empty()) {
    model_.set(model_.root() + "ManagementServer.Username", config_.acsUser);
    model_.set(model_.root() + "ManagementServer.Password", config_.acsPassword);
  }
}

TestCpe::~TestCpe() { closeConnection(); }

void TestCpe::setFault(const std::string& method, int code, const std::string& text) {
  if (code == 0)
    faults_.erase(method);
  else
    faults_[method] = Fault{code, text.empty() ? get_cwmp_fault_string(code) : text};
}

void TestCpe::setParameterFaults(std::vector<ParameterFaultEntry> entries) {
  if (entries.empty())
    faults_.erase("SetParameterValues");
  else
    faults_["SetParameterValues"] = Fault{9003, get_cwmp_fault_string(9003), std::move(entries)};
}

void TestCpe::setDelay(const std::string& method, int milliseconds) {
  if (milliseconds <= 0)
    delays_.erase(method);
  else
    delays_[method] = milliseconds;
}

void TestCpe::closeConnection() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
}

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// UTF-8 written as ISO-8859-1 (characters beyond it, and bytes that are no character, as '?').
std::string latin1Of(const std::string& utf8) {
  std::string out;
  for (std::string_view rest = utf8; !rest.empty();) {
    char32_t cp = 0;
    const size_t len = toolbelt::utf8Decode(rest, cp);
    out += len != 0 && cp <= 0xFF ? static_cast<char>(cp) : '?';
    rest.remove_prefix(len == 0 ? 1 : len);
  }
  return out;
}

// UTF-8 written as UTF-16 of the byte order (characters past U+FFFF as surrogate pairs).
std::string utf16Of(const std::string& utf8, bool bigEndian) {
  std::string out;
  auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  for (std::string_view rest = utf8; !rest.empty();) {
    char32_t cp = '?';
    const size_t len = toolbelt::utf8Decode(rest, cp);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(len == 0 ? U'?' : cp);
    }
    rest.remove_prefix(len == 0 ? 1 : len);
  }
  return out;
}

}  // namespace

HttpReply TestCpe::post(const std::string& body) {
  if (body.empty()) return postRaw(body, "");
  std::string text = body;
  if (config_.envelopePrefix.empty()) {
    // The envelope's elements in its default namespace; the prefix stays declared for the attributes.
    replaceAll(text, "<SOAP-ENV:", "<");
    replaceAll(text, "</SOAP-ENV:", "</");
    replaceAll(text, "<Envelope xmlns:SOAP-ENV=",
               "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:SOAP-ENV=");
  } else if (config_.envelopePrefix != "SOAP-ENV") {
    replaceAll(text, "SOAP-ENV:", config_.envelopePrefix + ":");
    replaceAll(text, "xmlns:SOAP-ENV=", "xmlns:" + config_.envelopePrefix + "=");
  }
  const bool latin1 = config_.charset.size() >= 8 && strncasecmp(config_.charset.c_str(), "ISO-8859", 8) == 0;
  const bool utf16 = config_.charset.size() >= 6 && strncasecmp(config_.charset.c_str(), "UTF-16", 6) == 0;
  if (config_.xmlDeclaration) text = "<?xml version=\"1.0\" encoding=\"" + config_.charset + "\"?>\n" + text;
  if (latin1) text = latin1Of(text);
  if (utf16) {
    // "UTF-16" goes big-endian behind its byte-order mark; UTF-16LE and UTF-16BE go without one.
    const bool little = strcasecmp(config_.charset.c_str(), "UTF-16LE") == 0;
    text = (config_.charset.size() == 6 ? "\xFE\xFF" : "") + utf16Of(text, !little);
  }
  return postRaw(text, config_.charsetInContentType ? "text/xml; charset=" + config_.charset : "text/xml");
}

HttpReply TestCpe::postRaw(const std::string& body, const std::string& contentType) {
  HttpReply reply;
  if (!curl_) curl_ = curl_easy_init();
  CURL* h = static_cast<CURL*>(curl_);
  curl_easy_setopt(h, CURLOPT_URL, config_.acsUrl.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(config_.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, config_.reconnectEachMessage ? 1L : 0L);
  if (!config_.source.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, config_.source.c_str());
  const bool v6Source = config_.source.find(':') != std::string::npos;
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, v6Source ? bindFreely : nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  Exchange exchange;
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, watch);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  if (!config_.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, config_.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The password goes only as HTTP credentials.
  const std::string user = model_.get(model_.root() + "ManagementServer.Username").value_or(Parameter{}).value;
  const std::string password = model_.get(model_.root() + "ManagementServer.Password").value_or(Parameter{}).value;
  if (config_.auth != AcsAuth::None) {
    // Digest alone would make libcurl probe with an empty POST before it was ever challenged, and an
    // ACS that does not challenge takes that probe for the CPE's empty POST.
    const long scheme = config_.auth == AcsAuth::Basic    ? CURLAUTH_BASIC
                        : config_.auth == AcsAuth::Digest ? CURLAUTH_DIGEST | CURLAUTH_ONLY
                                                          : CURLAUTH_BASIC | CURLAUTH_DIGEST;
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, scheme);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  headers = curl_slist_append(headers, "SOAPAction:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    reply.error = curl_easy_strerror(rc);
    return reply;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (!bodyDelivered(exchange, body.size())) {
    reply.error = "the ACS answered a request that did not carry the message";
    return reply;
  }
  reply.ok = true;
  return reply;
}

std::string TestCpe::envelope(const char* name, const void* structure, const std::string& id, int version) {
  for (size_t area = 8192; area <= 64 * 1024 * 1024; area *= 4) {
    std::string buf(area, '\0');
    size_t free = area;
    char* p = cwmp_build_soap_env_begin_version(buf.data(), &free, version);
    p = cwmp_build_soap_header(p, &free, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, id.c_str(), 0, 0);
    p = cwmp_build_rpc_methods(name, p, &free, structure);
    p = cwmp_build_soap_env_end(p, &free);
    if (p) return buf.substr(0, area - free);
  }
  return std::string();
}

std::string TestCpe::faultEnvelope(int code, const std::string& text, const std::string& id,
                                   const std::vector<ParameterFaultEntry>& entries, int version) {
  fault_struct* f = fault_struct_new();
  f->FaultCode = code;
  f->FaultString = keep(text);
  std::vector<std::string> texts;
  for (const ParameterFaultEntry& e : entries) texts.push_back(e.text.empty() ? get_cwmp_fault_string(e.code) : e.text);
  if (!entries.empty()) {
    f->SetParameterValuesFault = static_cast<set_parameter_values_fault_struct*>(
        cwmp_struct_alloc(&f->head, entries.size(), sizeof(set_parameter_values_fault_struct)));
    f->SetParameterValuesFaultCount = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      f->SetParameterValuesFault[i].ParameterName = keep(entries[i].name);
      f->SetParameterValuesFault[i].FaultCode = entries[i].code;
      f->SetParameterValuesFault[i].FaultString = keep(texts[i]);
    }
  }
  std::string buf(8192, '\0');
  size_t free = buf.size();
  char* p = cwmp_build_soap_env_begin_version(buf.data(), &free, version);
  p = cwmp_build_soap_header(p, &free, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, id.c_str(), 0, 0);
  p = cwmp_build_soap_fault(p, &free, f);
  p = cwmp_build_soap_env_end(p, &free);
  fault_struct_free(f);
  return p ? buf.substr(0, buf.size() - free) : std::string();
}

std::string TestCpe::envelopeId(const std::string& body) {
  soap_header_struct* h = soap_header_struct_new();
  size_t rem = body.size();
  std::string id;
  if (cwmp_parse_soap_header(body.c_str(), &rem, h)) id = textOf(h->ID);
  soap_header_struct_free(h);
  return id;
}

std::string TestCpe::useCwmpVersionOf(const std::string& body) {
  soap_header_struct* h = soap_header_struct_new();
  size_t rem = body.size();
  std::string use;
  if (cwmp_parse_soap_header(body.c_str(), &rem, h)) use = textOf(h->UseCWMPVersion);
  soap_header_struct_free(h);
  return use;
}

bool TestCpe::acceptsUseCwmpVersion(const std::string& use, const std::string& supported) {
  if (supported.empty()) return use.empty();
  for (size_t at = 0; at <= supported.size();) {
    size_t comma = supported.find(',', at);
    if (comma == std::string::npos) comma = supported.size();
    std::string one = supported.substr(at, comma - at);
    one.erase(0, one.find_first_not_of(' '));
    one.erase(one.find_last_not_of(' ') + 1);
    if (!use.empty() && one == use) return true;
    at = comma + 1;
  }
  return false;
}

namespace {

constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSoapEnc = "http://schemas.xmlsoap.org/soap/encoding/";

// The namespace bound to the prefix where the element stands ("" for the default), null when none is.
const char* namespaceOf(const tinyxml2::XMLElement* e, const std::string& prefix) {
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (; e; e = e->Parent() ? e->Parent()->ToElement() : nullptr)
    if (const char* uri = e->Attribute(attribute.c_str())) return uri;
  return nullptr;
}

void collectValueTypes(const tinyxml2::XMLElement* e, std::vector<std::string>& types, std::vector<bool>& valid) {
  for (; e; e = e->NextSiblingElement()) {
    const std::string name = e->Name();
    if (name == "Value" || name.size() > 6 && name.compare(name.size() - 6, 6, ":Value") == 0) {
      std::string type;
      bool known = false;
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string attribute = a->Name();
        const size_t colon = attribute.find(':');
        if (colon == std::string::npos || attribute.substr(colon + 1) != "type") continue;
        const char* uri = namespaceOf(e, attribute.substr(0, colon));
        if (!uri || std::strcmp(uri, kXsi) != 0) continue;
        type = a->Value();
        const size_t at = type.find(':');
        const std::string prefix = at == std::string::npos ? "" : type.substr(0, at);
        const std::string local = at == std::string::npos ? type : type.substr(at + 1);
        const char* of = namespaceOf(e, prefix);
        static const char* const kSchemaTypes[] = {"string", "int",         "unsignedInt", "boolean",    "dateTime",
                                                   "long",   "unsignedLong", "base64Binary", "hexBinary"};
        if (of && std::strcmp(of, kXsd) == 0 &&
            std::any_of(std::begin(kSchemaTypes), std::end(kSchemaTypes), [&](const char* t) { return local == t; })) {
          type = "xsd:" + local;
          known = true;
        } else if (of && std::strcmp(of, kSoapEnc) == 0 && local == "base64") {
          type = "SOAP-ENC:" + local;
          known = true;
        }
      }
      types.push_back(type);
      valid.push_back(known);
    }
    collectValueTypes(e->FirstChildElement(), types, valid);
  }
}

}  // namespace

std::vector<std::string> TestCpe::valueTypesOf(const std::string& request, std::vector<bool>* valid) {
  std::vector<std::string> types;
  std::vector<bool> known;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(request.data(), request.size()) == tinyxml2::XML_SUCCESS)
    collectValueTypes(doc.FirstChildElement(), types, known);
  if (valid) *valid = known;
  return types;
}

int TestCpe::envelopeVersion(const std::string& body) {
  soap_header_struct* h = soap_header_struct_new();
  size_t rem = body.size();
  int version = cwmp_parse_soap_header(body.c_str(), &rem, h) ? h->head.cwmp_version : -1;
  soap_header_struct_free(h);
  return version;
}

std::string TestCpe::informEnvelope(const std::vector<std::string>& events, const std::string& id,
                                    const std::map<std::string, std::string>& commandKeys) const {
  static const char* const kInformed[] = {
      "DeviceInfo.SpecVersion", "DeviceInfo.HardwareVersion", "DeviceInfo.SoftwareVersion",
      "DeviceInfo.ProvisioningCode", "ManagementServer.ConnectionRequestURL", "ManagementServer.ParameterKey",
      "WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress", "RootDataModelVersion"};
  std::vector<std::pair<std::string, Parameter>> params;
  for (const char* leaf : kInformed)
    if (auto p = model_.get(model_.root() + leaf)) params.emplace_back(model_.root() + leaf, *p);
  inform_struct* in = inform_struct_new(events.size(), params.size());
  const Identity& idn = config_.identity;
  in->DeviceId.Manufacturer = keep(idn.manufacturer);
  in->DeviceId.OUI = keep(idn.oui);
  in->DeviceId.ProductClass = keep(idn.productClass);
  in->DeviceId.SerialNumber = keep(idn.serialNumber);
  for (size_t i = 0; i < events.size(); ++i) {
    in->Event[i].EventCode = keep(events[i]);
    if (auto k = commandKeys.find(events[i]); k != commandKeys.end())
      in->Event[i].CommandKey = keep(k->second);
    else if (events[i] == "M Reboot")
      in->Event[i].CommandKey = keep(rebootKey_);
  }
  in->MaxEnvelopes = 1;
  for (size_t i = 0; i < params.size(); ++i) fillValue(in->ParameterList[i], params[i].first, params[i].second);
  std::string body = envelope("Inform", in, id, config_.cwmpVersion);
  inform_struct_free(in);
  if (!config_.supportedVersions.empty()) {
    const size_t at = body.find("</cwmp:ID>");
    if (at != std::string::npos)
      body.insert(at + 10,
                  "<cwmp:SupportedCWMPVersions>" + config_.supportedVersions + "</cwmp:SupportedCWMPVersions>");
  }
  return body;
}

std::string TestCpe::answer(const std::string& request, RpcSeen& seen) {
  size_t rem = request.size();
  const char* raw = cwmp_get_rpc_method_name(request.c_str(), &rem);
  seen.method = raw ? raw : "";
  seen.cwmpId = envelopeId(request);
  seen.cwmpVersion = envelopeVersion(request);
  const std::string& m = seen.method;
  const std::string& id = seen.cwmpId;
  const int v = config_.cwmpVersion;
  if (auto d = delays_.find(m); d != delays_.end()) std::this_thread::sleep_for(std::chrono::milliseconds(d->second));
  auto fault = [&](int code, const std::string& text) {
    seen.faultCode = code;
    return faultEnvelope(code, text.empty() ? get_cwmp_fault_string(code) : text, id, {}, v);
  };
  // TR-069 bounds every ParameterKey and CommandKey to 32 characters; a conforming CPE refuses more.
  auto keyRefused = [&] { return !config_.ignoreKeyLengths && toolbelt::utf8Chars(seen.key) > kMaxKeyChars; };
  if (auto f = faults_.find(m); f != faults_.end()) {
    // The request is still read (without touching the model or the counters), so the test sees what was asked.
    Fault chosen = f->second;
    auto savedFaults = std::move(faults_);
    faults_.clear();
    DataModel savedModel = model_;
    int savedReboots = reboots_, savedResets = factoryResets_;
    std::string savedRebootKey = rebootKey_;
    RpcSeen read;
    answer(request, read);
    model_ = std::move(savedModel);
    faults_ = std::move(savedFaults);
    reboots_ = savedReboots;
    factoryResets_ = savedResets;
    rebootKey_ = savedRebootKey;
    seen.args = read.args;
    seen.key = read.key;
    seen.fields = read.fields;
    seen.faultCode = chosen.code;
    return faultEnvelope(chosen.code, chosen.text, id, chosen.entries, v);
  }

  if (m == "GetParameterValues") {
    get_parameter_values_struct* req = get_parameter_values_struct_new(0);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    std::vector<std::pair<std::string, Parameter>> found;
    bool unknown = false;
    for (size_t i = 0; i < req->ParameterNamesCount; ++i) {
      std::string name = textOf(req->ParameterNames[i]);
      seen.args.push_back(name);
      auto part = model_.select(name);
      if (part.empty()) unknown = true;
      found.insert(found.end(), part.begin(), part.end());
    }
    get_parameter_values_struct_free(req);
    if (unknown) return fault(9005, "Invalid parameter name");
    if (!config_.readsPasswordBack)
      for (auto& [name, p] : found)
        if (name.size() >= 8 && name.compare(name.size() - 8, 8, "Password") == 0) p.value.clear();
    auto* resp = get_parameter_values_response_struct_new(found.size());
    for (size_t i = 0; i < found.size(); ++i) fillValue(resp->ParameterList[i], found[i].first, found[i].second);
    std::string out = envelope("GetParameterValuesResponse", resp, id, v);
    get_parameter_values_response_struct_free(resp);
    return out;
  }
  if (m == "SetParameterValues") {
    set_parameter_values_struct* req = set_parameter_values_struct_new(nullptr, 0);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    seen.key = textOf(req->ParameterKey);
    std::vector<std::tuple<std::string, int, std::string>> values;
    for (size_t i = 0; i < req->ParameterListCount; ++i) {
      const parameter_value_struct& p = req->ParameterList[i];
      std::string value = isNumeric(p.Type) ? std::to_string(p.IntValue) : textOf(p.Value);
      values.emplace_back(textOf(p.Name), p.Type, value);
      seen.args.push_back(textOf(p.Name));
      seen.args.push_back(std::to_string(p.Type));
      seen.args.push_back(value);
    }
    set_parameter_values_struct_free(req);
    if (keyRefused()) return fault(9003, "Invalid arguments");
    // A value whose xsi:type names no type is not taken: 9006 in its entry, as TR-069 has it.
    std::vector<bool> validTypes;
    seen.valueTypes = valueTypesOf(request, &validTypes);
    std::vector<ParameterFaultEntry> untyped;
    for (size_t i = 0; i < values.size() && i < validTypes.size(); ++i)
      if (!validTypes[i]) untyped.push_back({std::get<0>(values[i]), 9006, ""});
    if (!untyped.empty()) {
      seen.faultCode = 9003;
      return faultEnvelope(9003, get_cwmp_fault_string(9003), id, untyped, v);
    }
    // TR-069 A.3.2.1: a name the CPE does not have is 9005 in its SetParameterValuesFault entry,
    // under the fault 9003 of the whole request.
    std::vector<ParameterFaultEntry> unknown;
    for (const auto& [name, type, value] : values)
      if (!model_.get(name)) unknown.push_back({name, 9005, ""});
    if (!unknown.empty()) {
      seen.faultCode = 9003;
      return faultEnvelope(9003, get_cwmp_fault_string(9003), id, unknown);
    }
    for (const auto& [name, type, value] : values)
      if (!model_.get(name)->writable) return fault(9008, "Attempt to set a non-writable parameter");
    for (const auto& [name, type, value] : values) {
      Parameter p = *model_.get(name);
      model_.set(name, value, p.type, p.writable);
    }
    auto* resp = set_parameter_values_response_struct_new();
    resp->Status = 0;
    std::string out = envelope("SetParameterValuesResponse", resp, id, v);
    set_parameter_values_response_struct_free(resp);
    return out;
  }
  if (m == "GetParameterNames") {
    get_parameter_names_struct* req = get_parameter_names_struct_new(nullptr, 0);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    std::string path = textOf(req->ParameterPath);
    int next = req->NextLevel;
    get_parameter_names_struct_free(req);
    seen.args = {path, std::to_string(next)};
    auto names = model_.names(path, next != 0);
    if (names.empty()) return fault(9005, "Invalid parameter name");
    auto* resp = get_parameter_names_response_struct_new(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      resp->ParameterList[i].Name = keep(names[i].first);
      resp->ParameterList[i].Writable = names[i].second ? 1 : 0;
    }
    std::string out = envelope("GetParameterNamesResponse", resp, id, v);
    get_parameter_names_response_struct_free(resp);
    return out;
  }
  if (m == "GetParameterAttributes") {
    get_parameter_attributes_struct* req = get_parameter_attributes_struct_new(0);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    for (size_t i = 0; i < req->ParameterNamesCount; ++i) seen.args.push_back(textOf(req->ParameterNames[i]));
    get_parameter_attributes_struct_free(req);
    auto* resp = get_parameter_attributes_response_struct_new(seen.args.size());
    for (size_t i = 0; i < seen.args.size(); ++i) resp->ParameterList[i].Name = keep(seen.args[i]);
    std::string out = envelope("GetParameterAttributesResponse", resp, id, v);
    get_parameter_attributes_response_struct_free(resp);
    return out;
  }
  if (m == "SetParameterAttributes") {
    set_parameter_attributes_struct* req = set_parameter_attributes_struct_new(0);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    std::vector<std::pair<std::string, int>> changes;
    for (size_t i = 0; i < req->ParameterListCount; ++i) {
      const set_parameter_attributes_entry& e = req->ParameterList[i];
      seen.args.push_back(textOf(e.Name));
      seen.args.push_back(std::to_string(e.Notification));
      if (e.NotificationChange) changes.emplace_back(textOf(e.Name), e.Notification);
    }
    set_parameter_attributes_struct_free(req);
    for (const auto& [name, n] : changes)
      if (model_.select(name).empty()) return fault(9005, "Invalid parameter name");
    for (const auto& [name, n] : changes) model_.setNotification(name, n);
    return envelope("SetParameterAttributesResponse", nullptr, id, v);
  }
  if (m == "AddObject" || m == "DeleteObject") {
    std::string name, key;
    if (m == "AddObject") {
      add_object_struct* req = add_object_struct_new(nullptr, nullptr);
      cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
      name = textOf(req->ObjectName);
      key = textOf(req->ParameterKey);
      add_object_struct_free(req);
    } else {
      delete_object_struct* req = delete_object_struct_new(nullptr, nullptr);
      cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
      name = textOf(req->ObjectName);
      key = textOf(req->ParameterKey);
      delete_object_struct_free(req);
    }
    seen.args = {name};
    seen.key = key;
    if (keyRefused()) return fault(9003, "Invalid arguments");
    if (m == "AddObject") {
      unsigned n = model_.addObject(name);
      if (n == 0) return fault(9005, "Invalid parameter name");
      seen.instance = n;
      auto* resp = add_object_response_struct_new();
      resp->InstanceNumber = n;
      resp->Status = 0;
      std::string out = envelope("AddObjectResponse", resp, id, v);
      add_object_response_struct_free(resp);
      return out;
    }
    if (!model_.deleteObject(name)) return fault(9005, "Invalid parameter name");
    auto* resp = delete_object_response_struct_new();
    resp->Status = 0;
    std::string out = envelope("DeleteObjectResponse", resp, id, v);
    delete_object_response_struct_free(resp);
    return out;
  }
  if (m == "Reboot") {
    reboot_struct* req = reboot_struct_new(nullptr);
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    seen.key = textOf(req->CommandKey);
    reboot_struct_free(req);
    if (keyRefused()) return fault(9003, "Invalid arguments");
    ++reboots_;
    rebootKey_ = seen.key;
    return envelope("RebootResponse", nullptr, id, v);
  }
  if (m == "FactoryReset") {
    ++factoryResets_;
    return envelope("FactoryResetResponse", nullptr, id, v);
  }
  if (m == "Download") {
    download_struct* req = download_struct_new();
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    seen.key = textOf(req->CommandKey);
    seen.fields = {{"FileType", textOf(req->FileType)},
                   {"URL", textOf(req->URL)},
                   {"Username", textOf(req->Username)},
                   {"Password", textOf(req->Password)},
                   {"FileSize", std::to_string(req->FileSize)},
                   {"TargetFileName", textOf(req->TargetFileName)},
                   {"DelaySeconds", std::to_string(req->DelaySeconds)},
                   {"SuccessURL", textOf(req->SuccessURL)},
                   {"FailureURL", textOf(req->FailureURL)}};
    download_struct_free(req);
    if (keyRefused()) return fault(9003, "Invalid arguments");
    auto* resp = download_response_struct_new();
    resp->Status = 1;
    std::string out = envelope("DownloadResponse", resp, id, v);
    download_response_struct_free(resp);
    return out;
  }
  if (m == "Upload") {
    upload_struct* req = upload_struct_new();
    cwmp_parse_rpc_methods(m.c_str(), request.c_str(), &rem, req);
    seen.key = textOf(req->CommandKey);
    seen.fields = {{"FileType", textOf(req->FileType)},
                   {"URL", textOf(req->URL)},
                   {"Username", textOf(req->Username)},
                   {"Password", textOf(req->Password)},
                   {"DelaySeconds", std::to_string(req->DelaySeconds)}};
    upload_struct_free(req);
    if (keyRefused()) return fault(9003, "Invalid arguments");
    auto* resp = upload_response_struct_new();
    resp->Status = 1;
    std::string out = envelope("UploadResponse", resp, id, v);
    upload_response_struct_free(resp);
    return out;
  }
  if (m == "GetRPCMethods") {
    static const char* const methods[] = {"GetRPCMethods",     "GetParameterNames", "GetParameterValues",
                                          "SetParameterValues", "AddObject",         "DeleteObject",
                                          "Reboot",            "FactoryReset",      "Download",
                                          "Upload"};
    cwmp_text list[10];
    for (int i = 0; i < 10; ++i) list[i] = cwmp_text_of(methods[i]);
    auto* resp = get_rpc_methods_response_struct_new(list, 10);
    std::string out = envelope("GetRPCMethodsResponse", resp, id, v);
    get_rpc_methods_response_struct_free(resp);
    return out;
  }
  return fault(9000, "Method not supported");
}

SessionResult TestCpe::runSession(const std::vector<std::string>& events, int maxRpcs) {
  return session(events, {}, maxRpcs);
}

SessionResult TestCpe::runSession(const std::vector<std::string>& events, const std::vector<CpeRequest>& requests,
                                  int maxRpcs) {
  return session(events, requests, maxRpcs);
}

CpeRequest TestCpe::getRpcMethodsRequest() const {
  return {"GetRPCMethods", envelope("GetRPCMethods", nullptr, "methods-1", config_.cwmpVersion)};
}

CpeRequest TestCpe::transferCompleteRequest(const RpcSeen& transfer, int faultCode, const std::string& faultString) const {
  transfer_complete_struct* tc = transfer_complete_struct_new();
  tc->CommandKey = keep(transfer.key);
  std::string faultText = !faultCode ? "" : !faultString.empty() ? faultString : get_cwmp_fault_string(faultCode);
  tc->FaultStruct.FaultCode = faultCode;
  tc->FaultStruct.FaultString = keep(faultText);
  std::string body = envelope("TransferComplete", tc, "transfer-1", config_.cwmpVersion);
  transfer_complete_struct_free(tc);
  return {"TransferComplete", body};
}

CpeRequest TestCpe::autonomousTransferCompleteRequest(bool isDownload, const std::string& fileType,
                                                      const std::string& url, const std::string& targetFileName,
                                                      unsigned fileSize, int faultCode) const {
  autonomous_transfer_complete_struct* atc = autonomous_transfer_complete_struct_new();
  atc->TransferURL = keep(url);
  atc->IsDownload = isDownload ? 1 : 0;
  atc->FileType = keep(fileType);
  atc->FileSize = fileSize;
  atc->TargetFileName = keep(targetFileName);
  atc->FaultStruct.FaultCode = faultCode;
  atc->FaultStruct.FaultString = cwmp_text_of(faultCode ? get_cwmp_fault_string(faultCode) : "");
  std::string body = envelope("AutonomousTransferComplete", atc, "autonomous-1", config_.cwmpVersion);
  autonomous_transfer_complete_struct_free(atc);
  return {"AutonomousTransferComplete", body};
}

CpeRequest TestCpe::requestDownloadRequest(const std::string& fileType) const {
  request_download_struct* rd = request_download_struct_new(fileType.c_str(), 0);
  std::string body = envelope("RequestDownload", rd, "request-download-1", config_.cwmpVersion);
  request_download_struct_free(rd);
  return {"RequestDownload", body};
}

CpeRequest TestCpe::kickedRequest(const std::string& command, const std::string& referer, const std::string& arg,
                                  const std::string& next) const {
  kicked_struct* k = kicked_struct_new();
  k->Command = keep(command);
  k->Referer = keep(referer);
  k->Arg = keep(arg);
  k->Next = keep(next);
  std::string body = envelope("Kicked", k, "kicked-1", config_.cwmpVersion);
  kicked_struct_free(k);
  return {"Kicked", body};
}

SessionResult TestCpe::reportTransferComplete(const RpcSeen& transfer, int faultCode, int maxRpcs,
                                              const std::string& faultString) {
  const std::string event = "M " + transfer.method;
  return session({"7 TRANSFER COMPLETE", event}, {transferCompleteRequest(transfer, faultCode, faultString)}, maxRpcs,
                 {{event, transfer.key}});
}

namespace {

// What a conforming CPE takes as the answer to its request: HTTP 200 with the request's Response, or
// HTTP 200 with a SOAP Fault that carries its CWMP fault. Any other status ends the session, as
// deployed CPE agents end it. False, with the reason, for anything else.
// The answer must be in the CPE's own namespace (ownVersion): a namespace-aware CPE finds no
// Response in another.
bool properAnswer(const std::string& request, const HttpReply& reply, int ownVersion, RequestAnswer& answer,
                  std::string& error) {
  answer.name = request;
  answer.body = reply.body;
  const std::string what = request + " not answered properly: ";
  if (!reply.ok) {
    error = what + reply.error;
    return false;
  }
  if (reply.status != 200) {
    error = what + "HTTP " + std::to_string(reply.status) + ", where a CPE takes only 200 (or 204)";
    return false;
  }
  if (const int version = TestCpe::envelopeVersion(reply.body); !reply.body.empty() && version != ownVersion) {
    error = what + "the answer is in namespace version " + std::to_string(version) + ", not the CPE's own " +
            std::to_string(ownVersion);
    return false;
  }
  size_t rem = reply.body.size();
  const char* name = reply.body.empty() ? nullptr : cwmp_get_rpc_method_name(reply.body.c_str(), &rem);
  if (!name && !reply.body.empty() && !*cwmp_get_last_error()) {
    fault_struct* f = fault_struct_new();
    rem = reply.body.size();
    bool parsed = cwmp_parse_soap_fault(reply.body.c_str(), &rem, f) != nullptr;
    answer.faultCode = parsed ? f->FaultCode : 0;
    fault_struct_free(f);
    if (parsed && answer.faultCode != 0) return true;
    error = what + "a SOAP Fault without a CWMP fault";
    return false;
  }
  if (name && request + "Response" == name) return true;
  error = what + "HTTP " + std::to_string(reply.status) + " with " +
          (reply.body.empty() ? std::string("an empty body") : name ? std::string(name) : std::string("a Fault"));
  return false;
}

}  // namespace

SessionResult TestCpe::session(const std::vector<std::string>& events, const std::vector<CpeRequest>& requests,
                               int maxRpcs, const std::map<std::string, std::string>& commandKeys) {
  SessionResult result;
  result.inform = post(informEnvelope(events, "inform-1", commandKeys));
  RequestAnswer informAnswer;
  const int own = config_.cwmpVersion;
  if (!properAnswer("Inform", result.inform, own, informAnswer, result.error) || informAnswer.faultCode != 0) {
    if (informAnswer.faultCode != 0) result.error = "Inform answered with Fault " + std::to_string(informAnswer.faultCode);
    closeConnection();
    return result;
  }
  result.informResponseId = envelopeId(result.inform.body);
  result.informResponseVersion = envelopeVersion(result.inform.body);
  result.useCwmpVersion = useCwmpVersionOf(result.inform.body);
  // The version the ACS chose must be one the CPE listed; a CPE that listed none does not know the
  // element, which must be understood, and faults.
  if (!acceptsUseCwmpVersion(result.useCwmpVersion, config_.supportedVersions)) {
    result.error = "the InformResponse's UseCWMPVersion \"" + result.useCwmpVersion + "\" is not one of \"" +
                   config_.supportedVersions + "\"";
    closeConnection();
    return result;
  }
  for (const CpeRequest& request : requests) {
    RequestAnswer answer;
    bool proper = properAnswer(request.name, post(request.body), own, answer, result.error);
    result.requests.push_back(answer);
    if (!proper) {
      closeConnection();
      return result;
    }
  }
  HttpReply reply = post("");
  for (int n = 0;; ++n) {
    if (!reply.ok) {
      result.error = "no answer: " + reply.error;
      break;
    }
    if (reply.status == 204) {
      result.finalStatus = 204;
      result.ok = true;
      break;
    }
    if (reply.status != 200 || reply.body.empty()) {
      result.finalStatus = reply.status;
      result.error = "unexpected answer " + std::to_string(reply.status);
      break;
    }
    if (n >= maxRpcs) {
      result.error = "too many RPCs";
      break;
    }
    if (const int version = envelopeVersion(reply.body); version != own) {
      result.error = "a request in namespace version " + std::to_string(version) + ", not the CPE's own " +
                     std::to_string(own);
      break;
    }
    if (!useCwmpVersionOf(reply.body).empty()) {
      result.error = "UseCWMPVersion in a request of the ACS, where only the InformResponse may carry it";
      break;
    }
    // A CPE that validates what it reads answers nothing to a request its schema refuses.
    if (const std::string why = requestSchemaFault(reply.body); !why.empty()) {
      result.error = "a request the cwmp schema refuses: " + why;
      break;
    }
    RpcSeen seen;
    std::string answerBody = answer(reply.body, seen);
    result.rpcs.push_back(seen);
    reply = post(answerBody);
  }
  closeConnection();
  return result;
}

HttpReply TestCpe::fetch(const RpcSeen& download, const std::string& range) {
  return transfer(download, nullptr, range);
}

HttpReply TestCpe::send(const RpcSeen& upload, const std::string& bytes) { return transfer(upload, &bytes, ""); }

HttpReply TestCpe::sendForm(const RpcSeen& upload, const std::string& bytes) {
  return transfer(upload, &bytes, "", true);
}

namespace {

struct UploadSource {
  const std::string* bytes;
  size_t offset = 0;
};

size_t readUpload(char* dest, size_t size, size_t count, void* user) {
  auto* s = static_cast<UploadSource*>(user);
  size_t n = std::min(size * count, s->bytes->size() - s->offset);
  std::memcpy(dest, s->bytes->data() + s->offset, n);
  s->offset += n;
  return n;
}

// Rewinds the body for the second request of an authentication exchange.
int seekUpload(void* user, curl_off_t offset, int origin) {
  auto* s = static_cast<UploadSource*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > s->bytes->size()) return CURL_SEEKFUNC_CANTSEEK;
  s->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::string TestCpe::urlFault(const std::string& url) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      if (i + 2 >= url.size() || !hex(url[i + 1]) || !hex(url[i + 2]))
        return "a '%' at " + std::to_string(i) + " starts no escape";
      i += 2;
    } else if (c == 0 || (!std::isalnum(c) && !std::strchr("-._~:/?#[]@!$&'()*+,;=", c))) {
      return "byte " + std::to_string(c) + " at " + std::to_string(i) + " may not stand in a URL unescaped";
    }
  }
  if (url.find('#') != std::string::npos) return "a '#' starts a fragment, which is never fetched";
  return "";
}

HttpReply TestCpe::transfer(const RpcSeen& rpc, const std::string* upload, const std::string& range, bool asForm) {
  HttpReply reply;
  auto field = [&](const char* name) {
    auto it = rpc.fields.find(name);
    return it == rpc.fields.end() ? std::string() : it->second;
  };
  const std::string url = field("URL"), user = field("Username"), password = field("Password");
  // A CPE's URL parser is strict: what is not RFC 3986 is not fetched, and a fragment is not sent.
  reply.error = urlFault(url);
  if (!reply.error.empty()) {
    reply.error = "URL refused: " + reply.error;
    return reply;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(config_.timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  if (!user.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  UploadSource source{upload, 0};
  curl_mime* form = nullptr;
  if (upload && asForm) {
    // As curl --form file=@<name> sends it.
    form = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "config.cfg");
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data(part, upload->data(), upload->size());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  } else if (upload) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seekUpload);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.ok = true;
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(h);
  curl_mime_free(form);
  return reply;
}

}  // namespace qarv::testcpe
