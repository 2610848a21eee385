#pragma once
// A test CPE: speaks CWMP to an ACS over HTTP(S) with the project's codec, answers the ACS's RPCs from
// its data model, and keeps what it was asked. One object per CPE and no process-wide state, so that
// a simulator can run many of them in one process (each on its own thread).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/cpe/data_model.h"

namespace qarv::testcpe {

// How the CPE authenticates to the ACS with its ManagementServer.Username and .Password (TR-069 3.4.4).
enum class AcsAuth {
  None,       // never sends credentials
  Basic,      // Basic with every request, unasked
  Digest,     // answers a Digest challenge only
  Challenged  // answers the scheme the ACS challenges with, Digest or Basic
};

struct CpeConfig {
  Identity identity;
  std::string acsUrl;  // http(s)://host:port/acs
  AcsAuth auth = AcsAuth::Challenged;
  // The pair it proves; when acsUser is set it becomes the data model's ManagementServer.Username
  // and .Password, which are what the CPE sends.
  std::string acsUser;
  std::string acsPassword;
  // Lenient: a read of a password parameter gives the password, where TR-098 and TR-181 say a read
  // returns an empty string.
  bool readsPasswordBack = false;
  std::string caFile;        // HTTPS: the authority to trust (empty: the peer is not verified)
  // The local address it connects from (empty: the system's choice); an IPv6 one is bound freely
  // (IP_FREEBIND), for a host that routes a block to itself, and needs an acsUrl at an IPv6 address.
  std::string source;
  int timeoutSeconds = 20;   // per HTTP exchange
  int cwmpVersion = 0;       // namespace of the envelopes it writes (0: cwmp-1-0)
  bool tr181 = false;        // its data model is Device. (TR-181) instead of InternetGatewayDevice.
  // Every message goes on a new connection (cookies are kept, as TR-069 CPEs keep them).
  bool reconnectEachMessage = false;
  // 1.4 and later CPEs list their versions in the Inform's header ("1.0,1.1,1.2,1.3,1.4"); empty: none.
  // Such a CPE writes cwmp-1-2 (cwmpVersion 2) and takes only an InformResponse that tells one of them
  // in UseCWMPVersion; one that lists none takes no UseCWMPVersion. Every answer and request of the ACS
  // must be in the CPE's own namespace: the CPE finds nothing in another.
  std::string supportedVersions;
  // The prefix of the SOAP envelope namespace in what it writes; empty: the Envelope's default
  // namespace (<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/">, Header and Body unprefixed).
  std::string envelopePrefix = "SOAP-ENV";
  // The character encoding of its bodies ("utf-8", "ISO-8859-1", "UTF-16" behind a byte-order mark,
  // "UTF-16LE" or "UTF-16BE" without one), declared in the Content-Type's charset and/or in an XML
  // declaration. Texts are held in UTF-8 and written in this encoding.
  std::string charset = "utf-8";
  bool charsetInContentType = true;
  bool xmlDeclaration = false;
  // A lenient CPE: takes a ParameterKey or CommandKey of any length. A conforming one refuses a key
  // over TR-069's 32 characters with Fault 9003.
  bool ignoreKeyLengths = false;
};

// A request of the CPE's own, sent after the InformResponse: the method name and its envelope.
struct CpeRequest {
  std::string name;
  std::string body;
};

// How the ACS answered a CPE request: its Response (faultCode 0), or a SOAP Fault, each in HTTP 200.
struct RequestAnswer {
  std::string name;
  int faultCode = 0;
  std::string body;
};

// One RPC the ACS sent, as the CPE understood it.
struct RpcSeen {
  std::string method;
  std::string cwmpId;
  int cwmpVersion = -1;  // the namespace version of the request
  // GetParameterValues/GetParameterAttributes: the names. SetParameterValues: name, type, value per
  // parameter (type as the codec number in decimal). GetParameterNames: path, next level.
  // SetParameterAttributes: name, notification per struct. AddObject/DeleteObject: the object name.
  // Others: empty.
  std::vector<std::string> args;
  std::string key;  // ParameterKey or CommandKey
  // Download and Upload: FileType, URL, Username, Password, FileSize, TargetFileName, DelaySeconds,
  // SuccessURL, FailureURL (Upload: the first four and DelaySeconds).
  std::map<std::string, std::string> fields;
  int faultCode = 0;  // the Fault the CPE answered with, 0 for a normal answer
  unsigned instance = 0;  // AddObject: the instance created
  // SetParameterValues: each Value's xsi:type as the CPE read it against the namespaces in scope,
  // "xsd:<type>" or "SOAP-ENC:<type>" for a type of XML Schema or of the SOAP encoding, else the
  // text as written. A type that names none of them is refused with 9006 in its entry.
  std::vector<std::string> valueTypes;
};

// One entry of the SetParameterValuesFault list a CPE's Fault carries.
struct ParameterFaultEntry {
  std::string name;
  int code = 0;
  std::string text;  // empty: the code's standard text
};

struct HttpReply {
  bool ok = false;  // an HTTP answer arrived
  long status = 0;
  std::string body;
  std::string error;
};

struct SessionResult {
  bool ok = false;  // the session ended with 204 after every RPC was answered
  std::string error;
  HttpReply inform;
  std::string informResponseId;  // cwmp:ID of the InformResponse
  int informResponseVersion = -1;  // its namespace version
  std::string useCwmpVersion;      // its UseCWMPVersion ("" when none)
  // The answers to the CPE's own requests after the Inform, in order. Any other answer than its
  // Response or a proper Fault fails the session.
  std::vector<RequestAnswer> requests;
  std::vector<RpcSeen> rpcs;
  long finalStatus = 0;
};

class TestCpe {
 public:
  explicit TestCpe(CpeConfig config);
  ~TestCpe();
  TestCpe(const TestCpe&) = delete;
  TestCpe& operator=(const TestCpe&) = delete;

  CpeConfig& config() { return config_; }
  DataModel& model() { return model_; }

  // Answers every request of the method with this Fault (code 0 clears it).
  void setFault(const std::string& method, int code, const std::string& text = "");
  // Answers every SetParameterValues with Fault 9003 "Invalid arguments" and these entries, as TR-069
  // has a CPE name each parameter it refused (empty clears it).
  void setParameterFaults(std::vector<ParameterFaultEntry> entries);
  // Takes this long before it answers a request of the method (0 clears it), as a CPE applying it.
  void setDelay(const std::string& method, int milliseconds);

  // A whole session: Inform with the events (and the parameters of an Inform), the empty POST, then
  // an answer to each RPC until the ACS answers 204. maxRpcs guards against a session without end.
  SessionResult runSession(const std::vector<std::string>& events, int maxRpcs = 200);
  // The same with the CPE's own requests sent after the InformResponse, each before the empty POST.
  SessionResult runSession(const std::vector<std::string>& events, const std::vector<CpeRequest>& requests,
                           int maxRpcs = 200);

  // ---- the CPE's own requests (envelopes in its CWMP version) ----
  CpeRequest getRpcMethodsRequest() const;
  CpeRequest transferCompleteRequest(const RpcSeen& transfer, int faultCode = 0, const std::string& faultText = "") const;
  // A transfer it made on its own: the file type, where it came from or went to, and the outcome.
  CpeRequest autonomousTransferCompleteRequest(bool isDownload, const std::string& fileType, const std::string& url,
                                               const std::string& targetFileName, unsigned fileSize,
                                               int faultCode = 0) const;
  CpeRequest requestDownloadRequest(const std::string& fileType) const;
  CpeRequest kickedRequest(const std::string& command, const std::string& referer, const std::string& arg,
                           const std::string& next) const;

  // ---- file transfers, as a CPE carries out the Download and Upload RPCs it accepted ----
  // Fetches the Download's URL with its credentials (the server's choice of Basic or Digest); with
  // a range ("5000-", "-100", "0-99") only those bytes, as a CPE resumes an interrupted download.
  HttpReply fetch(const RpcSeen& download, const std::string& range = "");
  // Sends the bytes to the Upload's URL with PUT and its credentials.
  HttpReply send(const RpcSeen& upload, const std::string& bytes);
  // The same as an HTML form's POST (multipart/form-data), as some CPE agents upload.
  HttpReply sendForm(const RpcSeen& upload, const std::string& bytes);
  // Why a transfer URL is no RFC 3986 URL a CPE fetches as it stands ("" when it is): a byte outside
  // the URL's characters, a '%' that starts no escape, or a fragment. fetch and send refuse such a URL.
  static std::string urlFault(const std::string& url);
  // The session that reports the end of a transfer: Inform with "7 TRANSFER COMPLETE" and
  // "M <method>", TransferComplete with the RPC's command key and the fault code (0: success), then
  // the empty POST and the ACS's RPCs as in runSession. The FaultString is faultText, or the
  // standard text of the code when faultText is empty.
  SessionResult reportTransferComplete(const RpcSeen& transfer, int faultCode = 0, int maxRpcs = 200,
                                       const std::string& faultText = "");

  // ---- lower level, on the CPE's current HTTP connection ----
  // Sends the body (written by the codec) as the CPE writes: its envelope prefix and its encoding.
  HttpReply post(const std::string& body);
  // Sends the bytes as they are, with this Content-Type ("" none).
  HttpReply postRaw(const std::string& bytes, const std::string& contentType);
  // Ends the HTTP connection (the next post opens a new one).
  void closeConnection();
  // The Inform envelope with the events and cwmp:ID. An event named in commandKeys carries that
  // CommandKey; "M Reboot" carries the key of the last Reboot the CPE accepted unless named there.
  std::string informEnvelope(const std::vector<std::string>& events, const std::string& id = "inform-1",
                             const std::map<std::string, std::string>& commandKeys = {}) const;
  // The answer to an ACS request envelope, applied to the data model; seen describes the request.
  std::string answer(const std::string& request, RpcSeen& seen);

  // Every envelope of a message built with the codec (structure as the codec wants it).
  static std::string envelope(const char* name, const void* structure, const std::string& id, int cwmpVersion = 0);
  static std::string faultEnvelope(int code, const std::string& text, const std::string& id,
                                   const std::vector<ParameterFaultEntry>& entries = {}, int cwmpVersion = 0);
  // The cwmp:ID of an envelope ("" when none).
  static std::string envelopeId(const std::string& body);
  // The CWMP version of an envelope's namespace (-1 when it cannot be read).
  static int envelopeVersion(const std::string& body);
  // The UseCWMPVersion of an envelope's header ("" when none).
  static std::string useCwmpVersionOf(const std::string& body);
  // Whether a CPE that listed `supported` ("" none) takes an InformResponse telling `use` ("" none).
  static bool acceptsUseCwmpVersion(const std::string& use, const std::string& supported);
  // What a strict CPE reads as each Value's xsi:type in a SetParameterValues (see RpcSeen::valueTypes);
  // `valid` tells for each whether it names a type of XML Schema or of the SOAP encoding that
  // TR-069's values use.
  static std::vector<std::string> valueTypesOf(const std::string& request, std::vector<bool>* valid = nullptr);
  // TR-069's bound of a ParameterKey and a CommandKey, in characters.
  static constexpr size_t kMaxKeyChars = 32;

  int rebootCount() const { return reboots_; }
  int factoryResetCount() const { return factoryResets_; }

 private:
  struct Fault {
    int code = 0;
    std::string text;
    std::vector<ParameterFaultEntry> entries;
  };
  SessionResult session(const std::vector<std::string>& events, const std::vector<CpeRequest>& requests,
                        int maxRpcs, const std::map<std::string, std::string>& commandKeys = {});
  HttpReply transfer(const RpcSeen& rpc, const std::string* upload, const std::string& range, bool asForm = false);

  CpeConfig config_;
  DataModel model_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> delays_;
  void* curl_ = nullptr;
  int reboots_ = 0;
  int factoryResets_ = 0;
  std::string rebootKey_;  // CommandKey of the last Reboot accepted
};

}  // namespace qarv::testcpe
