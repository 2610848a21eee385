/*
 * Turns one queued RPC, held as a method name and a flat list of strings, into a SOAP request
 * envelope appended to the caller's buffer. Its branch in encodeRpcRequest checks the number of
 * strings, fills the codec's struct by position and hands it to appendEnvelope; values with a
 * numeric or boolean type are checked first. A refusal returns false with a fixed or composed
 * reason for the log, which rpcNotSentText rewords for people. Strings are mostly borrowed from
 * the RPC, so it must stay unchanged until the envelope is built.
 */
#include "server/cpegate/rpc_encode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/soapcodec/soapcodec.h"
#include "server/cpegate/cwmp_reply.h"

namespace {

// These four texts double as keys: rpcNotSentText finds its wording by comparing the whole reason
// with them. A new one without an entry there falls through to the general prefix rule.
constexpr const char* kNotSupported = "call_rpc_func func not support.";
constexpr const char* kParameterError = "call_rpc_func func parameter error.";
constexpr const char* kMallocFailed = "call_rpc_func malloc failed.";
constexpr const char* kBuildFailed = "call_rpc_func envelope build failed.";

// Free is a template argument, so the deleter holds no state and each codec struct is paired with
// its own free function at compile time. The early returns of encodeRpcRequest rely on this to
// release a half-filled struct.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Borrows the bytes without copying them: the string must outlive the struct that holds the
// result, so a temporary must not be passed.
cwmp_text textOf(const std::string& s) { return cwmp_text{s.data(), s.size()}; }

// Returns false so that a caller can set the reason and leave in one return statement.
bool fail(std::string& reason, const char* text) {
  reason = text;
  return false;
}

// The reason is written only on failure; after a success it still holds whatever the caller had in
// it.
bool finish(bool built, std::string& reason) { return built || fail(reason, kBuildFailed); }

}  // namespace

std::string rpcNotSentText(const std::string& reason) {
  static const std::pair<const char*, const char*> kFixed[] = {
      {kNotSupported, "Not sent to the CPE: the server does not send this method."},
      {kParameterError, "Not sent to the CPE: the operation lacks parameters that its method needs."},
      {kMallocFailed, "Not sent to the CPE: the server ran out of memory."},
      {kBuildFailed, "Not sent to the CPE: the request could not be built."},
  };
  // The exact matches come first because these texts also start with the prefix tested below,
  // which would turn the first into "the func not support."
  for (const auto& [log, said] : kFixed)
    if (reason == log) return said;
  // "call_rpc_func value of X is not a valid int." and the like.
  static const std::string kRoutine = "call_rpc_func ";
  // "call_rpc_func value of X is not a valid int." becomes "Not sent to the CPE: the value of X is
  // not a valid int." A reason without the prefix is returned as it is.
  if (reason.compare(0, kRoutine.size(), kRoutine) == 0) return "Not sent to the CPE: the " + reason.substr(kRoutine.size());
  return reason;
}

// Lenient reading that cannot fail: leading blanks and one sign are accepted, reading stops at the
// first non-digit, and results beyond int are clamped. " -7ms" gives -7, "abc" and empty text give
// 0. Where bad text must be refused, rpcTypedValue is the one to use.
int rpcTextToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops long before the long long could overflow. The limit is one above INT_MAX so that
    // "-2147483648" is still read exactly, while "2147483648" is clamped to 2147483647 below.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The position in the list plus one is the type code, so "boolean" gives 4; the order must agree
// with the CWMP_TYPE_ constants that callers compare with. The match is case-sensitive: "Int"
// gives CWMP_TYPE_OTHER, whose value is then sent as unchecked text.
int rpcValueType(const std::string& t) {
  static const char* const names[] = {"string", "int",    "unsignedInt", "boolean",
                                      "dateTime", "base64", "long",        "unsignedLong"};
  for (int i = 0; i < 8; ++i)
    if (t == names[i]) return i + 1;
  return CWMP_TYPE_OTHER;
}

// Strict counterpart of rpcTextToInt: after trimming, the whole text must be a value of the type.
// Types other than boolean and the four integer ones give false. The number counts only on true,
// since a failed range check has already written it: "-1" as unsignedInt leaves -1 there.
bool rpcTypedValue(int type, const std::string& text, long long& number) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  if (type == CWMP_TYPE_BOOLEAN) {
    std::string lower;
    for (char c : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "1" || lower == "true") return number = 1, true;
    if (lower == "0" || lower == "false") return number = 0, true;
    return false;
  }
  if (type == CWMP_TYPE_UNSIGNED_LONG) {
    // Beyond what `number` holds: checked as digits and range only.
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    // Texts of equal length compare as their numbers do, so only 20 digits need the comparison:
    // "18446744073709551616" is refused. The number is not set for this type.
    return t.size() < 20 || t <= "18446744073709551615";
  }
  if (t.empty()) return false;
  const char* first = t.data();
  // from_chars takes no plus sign, so one is skipped. Before a minus it is kept, which makes "+-5"
  // fail instead of being read as -5.
  if (*first == '+' && t.size() > 1 && t[1] != '-') ++first;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), number);
  // The end check refuses trailing text such as "12x", which from_chars alone would accept as 12.
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  switch (type) {
    case CWMP_TYPE_INT: return number >= INT_MIN && number <= INT_MAX;
    case CWMP_TYPE_UNSIGNED_INT: return number >= 0 && number <= static_cast<long long>(UINT_MAX);
    case CWMP_TYPE_LONG: return true;
    default: return false;
  }
}

bool rpcNotification(const std::string& text, int version, int& notification) {
  long long n = 0;
  // The greater of the two versions carried in the session value decides, so either one at 1.4 or
  // above raises the limit from 2 to 6.
  const int spoken = std::max(CWMP_SESSION_USE_VERSION(version), CWMP_SESSION_NAMESPACE(version));
  const int highest = spoken >= CWMP_VERSION_1_4 ? 6 : 2;
  if (!rpcTypedValue(CWMP_TYPE_INT, text, n) || n < 0 || n > highest) return false;
  notification = static_cast<int>(n);
  return true;
}

// Returns true once the envelope is appended to out. Refusals found before appendEnvelope leave
// out untouched, so a bad parameter halfway through a list sends nothing of that list.
bool encodeRpcRequest(const RPCFuncCallData& rpc, int version, const std::string& id, std::string& out,
                      std::string& reason) {
  const std::string& m = rpc.method;
  const auto& p = rpc.parameters;
  if (m == "GetRPCMethods") return finish(appendEnvelope(out, version, &id, "GetRPCMethods", nullptr), reason);

  if (m == "SetParameterValues") {
    // Parameters come in threes: name, type, value. An incomplete last group is dropped, so 7
    // strings make 2 parameters.
    size_t count = p.size() / 3;
    Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(
        set_parameter_values_struct_new(rpc.key.c_str(), count));
    if (!s) return fail(reason, kMallocFailed);
    for (size_t i = 0; i < count; ++i) {
      parameter_value_struct& v = s->ParameterList[i];
      const std::string& value = p[3 * i + 2];
      v.Name = textOf(p[3 * i]);
      v.Type = rpcValueType(p[3 * i + 1]);
      bool number = v.Type == CWMP_TYPE_INT || v.Type == CWMP_TYPE_UNSIGNED_INT || v.Type == CWMP_TYPE_BOOLEAN;
      if (number || v.Type == CWMP_TYPE_LONG || v.Type == CWMP_TYPE_UNSIGNED_LONG) {
        // A value that does not fit its type is refused, never sent as some other value.
        long long n = 0;
        if (!rpcTypedValue(v.Type, value, n)) {
          // The value itself stays out of the reason: it may be a password.
          reason = "call_rpc_func value of " + p[3 * i] + " is not a valid " + p[3 * i + 1] + ".";
          return false;
        }
        // int, unsignedInt and boolean travel as the parsed number, so "true" is sent as 1. The
        // two long types are only checked and keep their text: for unsignedLong n is still 0 here.
        if (number)
          v.IntValue = n;
        else
          v.Value = textOf(value);
      } else {
        v.Value = textOf(value);
      }
    }
    return finish(appendEnvelope(out, version, &id, "SetParameterValues", s.get()), reason);
  }
  if (m == "GetParameterValues" || m == "GetParameterAttributes") {
    // An empty list is refused for attributes only; GetParameterValues goes on with a list of no
    // names.
    if (m == "GetParameterAttributes" && p.empty()) return fail(reason, kParameterError);
    if (m == "GetParameterValues") {
      Owned<get_parameter_values_struct, get_parameter_values_struct_free> s(get_parameter_values_struct_new(p.size()));
      if (!s) return fail(reason, kMallocFailed);
      for (size_t i = 0; i < p.size(); ++i) s->ParameterNames[i] = textOf(p[i]);
      return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
    }
    Owned<get_parameter_attributes_struct, get_parameter_attributes_struct_free> s(
        get_parameter_attributes_struct_new(p.size()));
    if (!s) return fail(reason, kMallocFailed);
    for (size_t i = 0; i < p.size(); ++i) s->ParameterNames[i] = textOf(p[i]);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "GetParameterNames") {
    // Needs a path and a flag. The flag is read as a number: any non-zero one gives 1, while a
    // word such as "true" reads as 0.
    if (p.size() < 2) return fail(reason, kParameterError);
    Owned<get_parameter_names_struct, get_parameter_names_struct_free> s(
        get_parameter_names_struct_new(p[0].c_str(), rpcTextToInt(p[1]) != 0 ? 1 : 0));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "SetParameterAttributes") {
    // The schema wants at least one struct: a request that would set nothing is not sent.
    const size_t count = p.size() / 2;
    if (count == 0) return fail(reason, kParameterError);
    Owned<set_parameter_attributes_struct, set_parameter_attributes_struct_free> s(
        set_parameter_attributes_struct_new(count));
    if (!s) return fail(reason, kMallocFailed);
    for (size_t i = 0; i < count; ++i) {
      set_parameter_attributes_entry& e = s->ParameterList[i];
      if (p[2 * i].empty()) return fail(reason, kParameterError);
      if (!rpcNotification(p[2 * i + 1], version, e.Notification)) {
        reason = "call_rpc_func notification of " + p[2 * i] + " is not 0, 1 or 2 (to 6 under CWMP 1.4).";
        return false;
      }
      e.Name = textOf(p[2 * i]);
      // The change flags tell the CPE which attributes to apply: the notification is set and the
      // access list stays as it is.
      e.NotificationChange = 1;
      e.AccessListChange = 0;
    }
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "AddObject") {
    if (p.empty()) return fail(reason, kParameterError);
    Owned<add_object_struct, add_object_struct_free> s(add_object_struct_new(p[0].c_str(), rpc.key.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "DeleteObject") {
    if (p.empty()) return fail(reason, kParameterError);
    Owned<delete_object_struct, delete_object_struct_free> s(
        delete_object_struct_new(p[0].c_str(), rpc.key.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "Reboot") {
    Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new(rpc.key.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "FactoryReset") {
    Owned<factory_reset_struct, factory_reset_struct_free> s(factory_reset_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    s->CommandKey = textOf(rpc.key);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "Download") {
    // The nine strings are told apart by position alone, so an unused one must still be passed as
    // empty text; extra ones are ignored.
    if (p.size() < 9) return fail(reason, kParameterError);
    Owned<download_struct, download_struct_free> s(download_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    // The CPE repeats this key in its TransferComplete, where save_transfer_complete uses it to
    // find the transfer, so it must be the key kept by save_transfer_accepted.
    s->CommandKey = textOf(rpc.key);
    s->FileType = textOf(p[0]);
    s->URL = textOf(p[1]);
    s->Username = textOf(p[2]);
    s->Password = textOf(p[3]);
    s->FileSize = static_cast<unsigned>(rpcTextToInt(p[4]));
    s->TargetFileName = textOf(p[5]);
    s->DelaySeconds = static_cast<unsigned>(rpcTextToInt(p[6]));
    s->SuccessURL = textOf(p[7]);
    s->FailureURL = textOf(p[8]);
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  if (m == "Upload") {
    // The first four positions match Download's, but the delay is at index 4 here and at 6 there.
    if (p.size() < 5) return fail(reason, kParameterError);
    Owned<upload_struct, upload_struct_free> s(upload_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    s->CommandKey = textOf(rpc.key);
    s->FileType = textOf(p[0]);
    s->URL = textOf(p[1]);
    s->Username = textOf(p[2]);
    s->Password = textOf(p[3]);
    s->DelaySeconds = static_cast<unsigned>(rpcTextToInt(p[4]));
    return finish(appendEnvelope(out, version, &id, m.c_str(), s.get()), reason);
  }
  // Reached by a method name that matches no branch exactly, case included.
  return fail(reason, kNotSupported);
}
