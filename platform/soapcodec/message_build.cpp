// Building of SOAP envelopes: envelope frame, header, CWMP messages and SOAP Faults.
#include <string>
#include <string_view>

#include "platform/soapcodec/cwmp_codec.h"
#include "platform/soapcodec/envelope_reader.h"
#include "platform/soapcodec/error_state.h"
#include "platform/soapcodec/xml_writer.h"

namespace soapcodec {
namespace {

const char *type_name(int type) {
    switch (type) {
    case CWMP_TYPE_INT: return "xsd:int";
    case CWMP_TYPE_UNSIGNED_INT: return "xsd:unsignedInt";
    case CWMP_TYPE_BOOLEAN: return "xsd:boolean";
    case CWMP_TYPE_DATETIME: return "xsd:dateTime";
    case CWMP_TYPE_BASE64: return "xsd:base64Binary";  // "xsd:base64" names no XML Schema type
    case CWMP_TYPE_LONG: return "xsd:long";
    case CWMP_TYPE_UNSIGNED_LONG: return "xsd:unsignedLong";
    default: return "xsd:string";  // CWMP_TYPE_STRING and any type the codec does not name
    }
}

void names(XmlWriter &w, std::string_view list, const cwmp_text *items, std::size_t count) {
    if (!items) count = 0;
    w.open_array(list, "xsd:string", count);
    for (std::size_t i = 0; i < count; ++i) w.leaf("string", items[i]);
    w.close(list);
}

void parameter_values(XmlWriter &w, const parameter_value_struct *items, std::size_t count) {
    if (!items) count = 0;
    w.open_array("ParameterList", "cwmp:ParameterValueStruct", count);
    for (std::size_t i = 0; i < count; ++i) {
        const parameter_value_struct &p = items[i];
        w.open("ParameterValueStruct");
        w.leaf("Name", p.Name);
        w.raw("<Value xsi:type=\"");
        w.raw(type_name(p.Type));
        w.raw("\">");
        if (p.Type == CWMP_TYPE_INT || p.Type == CWMP_TYPE_UNSIGNED_INT)
            w.raw(std::to_string(p.IntValue));
        else if (p.Type == CWMP_TYPE_BOOLEAN)
            w.raw(p.IntValue ? "1" : "0");
        else
            w.text(p.Value, "Value");
        w.close("Value");
        w.close("ParameterValueStruct");
    }
    w.close("ParameterList");
}

// ---- one function per message; a null structure only reaches those whose structure is optional ----

void build(XmlWriter &w, const inform_struct *s) {
    const device_id_struct &id = s->DeviceId;
    w.open("DeviceId");
    w.leaf("Manufacturer", id.Manufacturer);
    w.leaf("OUI", id.OUI);
    w.leaf("ProductClass", id.ProductClass);
    w.leaf("SerialNumber", id.SerialNumber);
    w.close("DeviceId");
    std::size_t events = s->Event ? s->EventCount : 0;
    w.open_array("Event", "cwmp:EventStruct", events);
    for (std::size_t i = 0; i < events; ++i) {
        w.open("EventStruct");
        w.leaf("EventCode", s->Event[i].EventCode);
        w.leaf("CommandKey", s->Event[i].CommandKey);
        w.close("EventStruct");
    }
    w.close("Event");
    w.leaf_int("MaxEnvelopes", s->MaxEnvelopes);
    w.leaf_time("CurrentTime", s->CurrentTime);
    w.leaf_int("RetryCount", s->RetryCount);
    parameter_values(w, s->ParameterList, s->ParameterListCount);
}

void build(XmlWriter &w, const inform_response_struct *s) { w.leaf_int("MaxEnvelopes", s->MaxEnvelopes); }

void build(XmlWriter &w, const get_rpc_methods_response_struct *s) {
    names(w, "MethodList", s->MethodList, s->MethodListCount);
}

void transfer_fault(XmlWriter &w, const transfer_fault_struct &f) {
    w.open("FaultStruct");
    w.leaf_int("FaultCode", f.FaultCode);
    w.leaf("FaultString", f.FaultString);
    w.close("FaultStruct");
}

void build(XmlWriter &w, const transfer_complete_struct *s) {
    w.leaf("CommandKey", s->CommandKey);
    transfer_fault(w, s->FaultStruct);
    w.leaf_time("StartTime", s->StartTime);
    w.leaf_time("CompleteTime", s->CompleteTime);
}

void build(XmlWriter &w, const autonomous_transfer_complete_struct *s) {
    w.leaf("AnnounceURL", s->AnnounceURL);
    w.leaf("TransferURL", s->TransferURL);
    w.leaf_bool("IsDownload", s->IsDownload);
    w.leaf("FileType", s->FileType);
    w.leaf_int("FileSize", s->FileSize);
    w.leaf("TargetFileName", s->TargetFileName);
    transfer_fault(w, s->FaultStruct);
    w.leaf_time("StartTime", s->StartTime);
    w.leaf_time("CompleteTime", s->CompleteTime);
}

void build(XmlWriter &w, const request_download_struct *s) {
    w.leaf("FileType", s->FileType);
    std::size_t n = s->FileTypeArg ? s->FileTypeArgCount : 0;
    w.open_array("FileTypeArg", "cwmp:ArgStruct", n);
    for (std::size_t i = 0; i < n; ++i) {
        w.open("ArgStruct");
        w.leaf("Name", s->FileTypeArg[i].Name);
        w.leaf("Value", s->FileTypeArg[i].Value);
        w.close("ArgStruct");
    }
    w.close("FileTypeArg");
}

void build(XmlWriter &w, const kicked_struct *s) {
    w.leaf("Command", s->Command);
    w.leaf("Referer", s->Referer);
    w.leaf("Arg", s->Arg);
    w.leaf("Next", s->Next);
}

void build(XmlWriter &w, const kicked_response_struct *s) { w.leaf("NextURL", s->NextURL); }

void build(XmlWriter &w, const get_parameter_values_struct *s) {
    names(w, "ParameterNames", s->ParameterNames, s->ParameterNamesCount);
}

void build(XmlWriter &w, const get_parameter_values_response_struct *s) {
    parameter_values(w, s->ParameterList, s->ParameterListCount);
}

void build(XmlWriter &w, const set_parameter_values_struct *s) {
    parameter_values(w, s->ParameterList, s->ParameterListCount);
    w.leaf("ParameterKey", s->ParameterKey);
}

void build(XmlWriter &w, const set_parameter_values_response_struct *s) { w.leaf_int("Status", s->Status); }

void build(XmlWriter &w, const get_parameter_names_struct *s) {
    w.leaf("ParameterPath", s->ParameterPath);
    w.leaf_bool("NextLevel", s->NextLevel);
}

void build(XmlWriter &w, const get_parameter_names_response_struct *s) {
    std::size_t n = s->ParameterList ? s->ParameterListCount : 0;
    w.open_array("ParameterList", "cwmp:ParameterInfoStruct", n);
    for (std::size_t i = 0; i < n; ++i) {
        w.open("ParameterInfoStruct");
        w.leaf("Name", s->ParameterList[i].Name);
        w.leaf_bool("Writable", s->ParameterList[i].Writable);
        w.close("ParameterInfoStruct");
    }
    w.close("ParameterList");
}

void build(XmlWriter &w, const get_parameter_attributes_struct *s) {
    names(w, "ParameterNames", s->ParameterNames, s->ParameterNamesCount);
}

void build(XmlWriter &w, const get_parameter_attributes_response_struct *s) {
    std::size_t n = s->ParameterList ? s->ParameterListCount : 0;
    w.open_array("ParameterList", "cwmp:ParameterAttributeStruct", n);
    for (std::size_t i = 0; i < n; ++i) {
        const parameter_attribute_struct &p = s->ParameterList[i];
        w.open("ParameterAttributeStruct");
        w.leaf("Name", p.Name);
        w.leaf_int("Notification", p.Notification);
        names(w, "AccessList", p.AccessList, p.AccessListCount);
        w.close("ParameterAttributeStruct");
    }
    w.close("ParameterList");
}

// Without a structure: an empty ParameterList, which changes nothing on the CPE.
void build(XmlWriter &w, const set_parameter_attributes_struct *s) {
    std::size_t n = s && s->ParameterList ? s->ParameterListCount : 0;
    w.open_array("ParameterList", "cwmp:SetParameterAttributesStruct", n);
    for (std::size_t i = 0; i < n; ++i) {
        const set_parameter_attributes_entry &p = s->ParameterList[i];
        w.open("SetParameterAttributesStruct");
        w.leaf("Name", p.Name);
        w.leaf_bool("NotificationChange", p.NotificationChange);
        w.leaf_int("Notification", p.Notification);
        w.leaf_bool("AccessListChange", p.AccessListChange);
        names(w, "AccessList", p.AccessList, p.AccessListCount);
        w.close("SetParameterAttributesStruct");
    }
    w.close("ParameterList");
}

void build(XmlWriter &w, const add_object_struct *s) {
    w.leaf("ObjectName", s->ObjectName);
    w.leaf("ParameterKey", s->ParameterKey);
}

void build(XmlWriter &w, const add_object_response_struct *s) {
    w.leaf_int("InstanceNumber", s->InstanceNumber);
    w.leaf_int("Status", s->Status);
}

void build(XmlWriter &w, const delete_object_struct *s) {
    w.leaf("ObjectName", s->ObjectName);
    w.leaf("ParameterKey", s->ParameterKey);
}

void build(XmlWriter &w, const delete_object_response_struct *s) { w.leaf_int("Status", s->Status); }

void build(XmlWriter &w, const reboot_struct *s) { w.leaf("CommandKey", s->CommandKey); }

void build(XmlWriter &w, const download_struct *s) {
    w.leaf("CommandKey", s->CommandKey);
    w.leaf("FileType", s->FileType);
    w.leaf("URL", s->URL);
    w.leaf("Username", s->Username);
    w.leaf("Password", s->Password);
    w.leaf_int("FileSize", s->FileSize);
    w.leaf("TargetFileName", s->TargetFileName);
    w.leaf_int("DelaySeconds", s->DelaySeconds);
    w.leaf("SuccessURL", s->SuccessURL);
    w.leaf("FailureURL", s->FailureURL);
}

template <class T>
void build_transfer_response(XmlWriter &w, const T *s) {
    w.leaf_int("Status", s->Status);
    w.leaf_time("StartTime", s->StartTime);
    w.leaf_time("CompleteTime", s->CompleteTime);
}
void build(XmlWriter &w, const download_response_struct *s) { build_transfer_response(w, s); }
void build(XmlWriter &w, const upload_response_struct *s) { build_transfer_response(w, s); }

void build(XmlWriter &w, const upload_struct *s) {
    w.leaf("CommandKey", s->CommandKey);
    w.leaf("FileType", s->FileType);
    w.leaf("URL", s->URL);
    w.leaf("Username", s->Username);
    w.leaf("Password", s->Password);
    w.leaf_int("DelaySeconds", s->DelaySeconds);
}

// Messages without content (FactoryReset writes no CommandKey: the method has no arguments).
void build(XmlWriter &, const get_rpc_methods_struct *) {}
void build(XmlWriter &, const transfer_complete_response_struct *) {}
void build(XmlWriter &, const autonomous_transfer_complete_response_struct *) {}
void build(XmlWriter &, const request_download_response_struct *) {}
void build(XmlWriter &, const set_parameter_attributes_response_struct *) {}
void build(XmlWriter &, const reboot_response_struct *) {}
void build(XmlWriter &, const factory_reset_struct *) {}
void build(XmlWriter &, const factory_reset_response_struct *) {}

struct BuildEntry {
    std::string_view name;
    bool needs_structure;
    void (*run)(XmlWriter &, const void *);
};

template <class T>
void run(XmlWriter &w, const void *s) {
    build(w, static_cast<const T *>(s));
}

template <class T>
constexpr BuildEntry entry(std::string_view name, bool needs_structure = true) {
    return BuildEntry{name, needs_structure, &run<T>};
}

constexpr BuildEntry kMessages[] = {
    entry<inform_struct>("Inform"),
    entry<inform_response_struct>("InformResponse"),
    entry<get_rpc_methods_struct>("GetRPCMethods", false),
    entry<get_rpc_methods_response_struct>("GetRPCMethodsResponse"),
    entry<transfer_complete_struct>("TransferComplete"),
    entry<transfer_complete_response_struct>("TransferCompleteResponse", false),
    entry<autonomous_transfer_complete_struct>("AutonomousTransferComplete"),
    entry<autonomous_transfer_complete_response_struct>("AutonomousTransferCompleteResponse", false),
    entry<request_download_struct>("RequestDownload"),
    entry<request_download_response_struct>("RequestDownloadResponse", false),
    entry<kicked_struct>("Kicked"),
    entry<kicked_response_struct>("KickedResponse"),
    entry<get_parameter_values_struct>("GetParameterValues"),
    entry<get_parameter_values_response_struct>("GetParameterValuesResponse"),
    entry<set_parameter_values_struct>("SetParameterValues"),
    entry<set_parameter_values_response_struct>("SetParameterValuesResponse"),
    entry<get_parameter_names_struct>("GetParameterNames"),
    entry<get_parameter_names_response_struct>("GetParameterNamesResponse"),
    entry<get_parameter_attributes_struct>("GetParameterAttributes"),
    entry<get_parameter_attributes_response_struct>("GetParameterAttributesResponse"),
    entry<set_parameter_attributes_struct>("SetParameterAttributes", false),
    entry<set_parameter_attributes_response_struct>("SetParameterAttributesResponse", false),
    entry<add_object_struct>("AddObject"),
    entry<add_object_response_struct>("AddObjectResponse"),
    entry<delete_object_struct>("DeleteObject"),
    entry<delete_object_response_struct>("DeleteObjectResponse"),
    entry<reboot_struct>("Reboot"),
    entry<reboot_response_struct>("RebootResponse", false),
    entry<factory_reset_struct>("FactoryReset", false),
    entry<factory_reset_response_struct>("FactoryResetResponse", false),
    entry<download_struct>("Download"),
    entry<download_response_struct>("DownloadResponse"),
    entry<upload_struct>("Upload"),
    entry<upload_response_struct>("UploadResponse"),
};

const BuildEntry *find_message(std::string_view name) {
    for (const BuildEntry &e : kMessages)
        if (e.name == name) return &e;
    return nullptr;
}

// SOAP faultcode of a CWMP fault: "Client" where the request was at fault, else "Server".
const char *soap_fault_code(int code) {
    switch (code) {
    case 8003:
    case 9003:
    case 9005:
    case 9006:
    case 9007:
    case 9008:
        return "Client";
    default:
        return "Server";
    }
}

}  // namespace
}  // namespace soapcodec

using namespace soapcodec;

extern "C" {

char *cwmp_build_soap_env_begin_version(char *position, size_t *free_count, int cwmp_version) {
    return guarded<char *>(nullptr, [&]() -> char * {
        const int use = CWMP_SESSION_USE_VERSION(cwmp_version);
        const char *ns = use <= CWMP_VERSION_1_4 ? cwmp_namespace(CWMP_SESSION_NAMESPACE(cwmp_version)) : nullptr;
        if (!ns || cwmp_version < 0 || cwmp_version >= (CWMP_VERSION_1_4 + 2) << 8) {
            fail("unknown CWMP version " + std::to_string(cwmp_version));
            return nullptr;
        }
        XmlWriter w;
        w.raw("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"");
        w.raw(kSoapEnvNs);
        w.raw("\" xmlns:SOAP-ENC=\"");
        w.raw(kSoapEncNs);
        w.raw("\" xmlns:xsd=\"");
        w.raw(kXsdNs);
        w.raw("\" xmlns:xsi=\"");
        w.raw(kXsiNs);
        w.raw("\" xmlns:cwmp=\"");
        w.raw(ns);
        w.raw("\">");
        return w.emit(position, free_count);
    });
}

char *cwmp_build_soap_env_begin(char *position, size_t *free_count) {
    return cwmp_build_soap_env_begin_version(position, free_count, CWMP_VERSION_1_0);
}

char *cwmp_build_soap_header_session(char *position, size_t *free_count, int flags, const char *id,
                                     int hold_requests, int no_more_requests, int session_version) {
    return guarded<char *>(nullptr, [&]() -> char * {
        constexpr int known = CWMP_HEADER_ID | CWMP_HEADER_HOLD_REQUESTS | CWMP_HEADER_MUST_UNDERSTAND |
                              CWMP_HEADER_NO_MORE_REQUESTS | CWMP_HEADER_USE_CWMP_VERSION;
        if (flags & ~known) {
            fail("unknown header flags " + std::to_string(flags));
            return nullptr;
        }
        const int use = (flags & CWMP_HEADER_USE_CWMP_VERSION) ? CWMP_SESSION_USE_VERSION(session_version) : -1;
        if (use > CWMP_VERSION_1_4) {
            fail("unknown CWMP version " + std::to_string(use));
            return nullptr;
        }
        XmlWriter w;
        if ((flags & (CWMP_HEADER_ID | CWMP_HEADER_HOLD_REQUESTS | CWMP_HEADER_NO_MORE_REQUESTS)) || use >= 0) {
            const char *must = (flags & CWMP_HEADER_MUST_UNDERSTAND) ? " SOAP-ENV:mustUnderstand=\"1\">" : ">";
            w.open("SOAP-ENV:Header");
            if (flags & CWMP_HEADER_ID) {
                w.raw("<cwmp:ID");
                w.raw(must);
                w.text(cwmp_text_of(id), "cwmp:ID");
                w.close("cwmp:ID");
            }
            if (flags & CWMP_HEADER_HOLD_REQUESTS) {
                w.raw("<cwmp:HoldRequests");
                w.raw(must);
                w.raw(hold_requests ? "1" : "0");
                w.close("cwmp:HoldRequests");
            }
            if (flags & CWMP_HEADER_NO_MORE_REQUESTS) w.leaf_bool("cwmp:NoMoreRequests", no_more_requests);
            if (use >= 0) {
                // A CPE that does not take the version chosen must fault rather than go on.
                w.raw("<cwmp:UseCWMPVersion SOAP-ENV:mustUnderstand=\"1\">1.");
                w.raw(std::to_string(use));
                w.close("cwmp:UseCWMPVersion");
            }
            w.close("SOAP-ENV:Header");
        }
        return w.emit(position, free_count);
    });
}

char *cwmp_build_soap_header(char *position, size_t *free_count, int flags, const char *id, int hold_requests,
                             int no_more_requests) {
    if (flags & CWMP_HEADER_USE_CWMP_VERSION) {
        return guarded<char *>(nullptr, [&]() -> char * {
            fail("UseCWMPVersion needs a session version");
            return nullptr;
        });
    }
    return cwmp_build_soap_header_session(position, free_count, flags, id, hold_requests, no_more_requests,
                                          CWMP_VERSION_1_0);
}

char *cwmp_build_rpc_methods(const char *name, char *position, size_t *free_count, const void *structure) {
    return guarded<char *>(nullptr, [&]() -> char * {
        const BuildEntry *message = name ? find_message(name) : nullptr;
        if (!message) {
            fail("unsupported message " + std::string(name ? name : "(none)"));
            return nullptr;
        }
        if (!structure && message->needs_structure) {
            fail("no structure given for " + std::string(name));
            return nullptr;
        }
        XmlWriter w;
        w.raw("<SOAP-ENV:Body><cwmp:");
        w.raw(message->name);
        w.raw(">");
        message->run(w, structure);
        w.raw("</cwmp:");
        w.raw(message->name);
        w.raw("></SOAP-ENV:Body>");
        return w.emit(position, free_count);
    });
}

char *cwmp_build_soap_fault(char *position, size_t *free_count, const fault_struct *fault) {
    return guarded<char *>(nullptr, [&]() -> char * {
        if (!fault) {
            fail("no fault structure given");
            return nullptr;
        }
        XmlWriter w;
        w.raw("<SOAP-ENV:Body><SOAP-ENV:Fault>");
        if (fault->faultcode.len)
            w.leaf("faultcode", fault->faultcode);
        else
            w.leaf("faultcode", std::string_view(soap_fault_code(fault->FaultCode)));
        if (fault->faultstring.len)
            w.leaf("faultstring", fault->faultstring);
        else
            w.leaf("faultstring", std::string_view("CWMP fault"));
        w.raw("<detail><cwmp:Fault>");
        w.leaf_int("FaultCode", fault->FaultCode);
        w.leaf("FaultString", fault->FaultString);
        std::size_t n = fault->SetParameterValuesFault ? fault->SetParameterValuesFaultCount : 0;
        for (std::size_t i = 0; i < n; ++i) {
            const set_parameter_values_fault_struct &e = fault->SetParameterValuesFault[i];
            w.open("SetParameterValuesFault");
            w.leaf("ParameterName", e.ParameterName);
            w.leaf_int("FaultCode", e.FaultCode);
            w.leaf("FaultString", e.FaultString);
            w.close("SetParameterValuesFault");
        }
        w.raw("</cwmp:Fault></detail></SOAP-ENV:Fault></SOAP-ENV:Body>");
        return w.emit(position, free_count);
    });
}

char *cwmp_build_soap_must_understand_fault(char *position, size_t *free_count, const char *faultstring) {
    return guarded<char *>(nullptr, [&]() -> char * {
        XmlWriter w;
        // SOAP 1.1 4.4: a fault about a header entry carries no detail.
        w.raw("<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:MustUnderstand</faultcode>");
        w.open("faultstring");
        w.text(cwmp_text_of(faultstring && *faultstring ? faultstring : "Header entry not understood"), "faultstring");
        w.close("faultstring");
        w.raw("</SOAP-ENV:Fault></SOAP-ENV:Body>");
        return w.emit(position, free_count);
    });
}

char *cwmp_build_soap_env_end(char *position, size_t *free_count) {
    return guarded<char *>(nullptr, [&]() -> char * {
        XmlWriter w;
        w.raw("</SOAP-ENV:Envelope>");
        return w.emit(position, free_count);
    });
}

}  // extern "C"
