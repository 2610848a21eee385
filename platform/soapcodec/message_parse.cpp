// Parsing of CWMP messages, SOAP Faults and SOAP headers into the codec's structures.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/soapcodec/cwmp_codec.h"
#include "platform/soapcodec/envelope_reader.h"
#include "platform/soapcodec/envelope_scan.h"
#include "platform/soapcodec/error_state.h"
#include "platform/soapcodec/field_reader.h"
#include "platform/soapcodec/struct_pool.h"

namespace soapcodec {
namespace {

// Turns the text of a CWMP SOAP envelope into the codec's C structures. The parse calls at the end
// open the envelope and check what it holds. They then run the matching fill overload, picked
// through kMessages for messages and called directly for a Fault or a header. A fill reads through
// a FieldReader into a zeroed copy, chaining its reads so that the first failure ends it, and
// parse_into_by moves a complete copy to the caller. Text and lists belong to a pool on the
// structure's head, which has to move along with the copy. The peek does without a whole envelope
// by closing the open elements of a partial text and parsing that.
constexpr Need kReq = Need::Required;
constexpr Need kOpt = Need::Optional;

// ---- one function per message: m is the message element ----
// An answer's arguments are required as TR-069's schema has them: an answer without one is not read.

// The Inform's DeviceId, as the Inform's parse and the peek at a body's start both read it.
bool fill_device_id(FieldReader &r, const XMLElement *m, device_id_struct &d) {
    // Only the element itself, the OUI and the SerialNumber are insisted on; a device that leaves
    // out Manufacturer or ProductClass is still read.
    const XMLElement *id = arg(m, "DeviceId");
    if (!id) return fail("Inform without DeviceId");
    return r.name(id, "Manufacturer", d.Manufacturer, kOpt) && r.name(id, "OUI", d.OUI, kReq) &&
           r.name(id, "ProductClass", d.ProductClass, kOpt) && r.name(id, "SerialNumber", d.SerialNumber, kReq);
}

bool fill(FieldReader &r, const XMLElement *m, inform_struct &s) {
    // The copy arrives zeroed, so the default of 1 has to be in place before the optional read
    // below; set after it, it would overwrite the value the message gave.
    s.MaxEnvelopes = 1;
    return fill_device_id(r, m, s.DeviceId) &&
           r.list(m, "Event", s.Event, s.EventCount,
                  [&](const XMLElement *e, event_struct &ev) {
                      // An event without EventCode fails the whole Inform, since the callback's
                      // result becomes that of the list and then of the chain.
                      return r.name(e, "EventCode", ev.EventCode, kReq) &&
                             r.text(e, "CommandKey", ev.CommandKey, kOpt);
                  }) &&
           r.number(m, "MaxEnvelopes", s.MaxEnvelopes, kOpt) && r.name(m, "CurrentTime", s.CurrentTime, kOpt) &&
           r.number(m, "RetryCount", s.RetryCount, kOpt) &&
           r.parameter_values(m, "ParameterList", s.ParameterList, s.ParameterListCount);
}

bool fill(FieldReader &r, const XMLElement *m, inform_response_struct &s) {
    // Same default as in the Inform, again set ahead of the read so that a value in the answer
    // wins.
    s.MaxEnvelopes = 1;
    return r.number(m, "MaxEnvelopes", s.MaxEnvelopes, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, get_rpc_methods_response_struct &s) {
    return r.names(m, "MethodList", s.MethodList, s.MethodListCount, kReq);
}

bool fill(FieldReader &r, const XMLElement *m, transfer_complete_struct &s) {
    // Null when the message has no FaultStruct. It goes on unchecked as the parent of two optional
    // reads, so FieldReader has to keep accepting a null parent there.
    const XMLElement *fault = arg(m, "FaultStruct");
    return r.text(m, "CommandKey", s.CommandKey, kOpt) &&
           r.number(fault, "FaultCode", s.FaultStruct.FaultCode, kOpt) &&
           r.text(fault, "FaultString", s.FaultStruct.FaultString, kOpt) &&
           r.name(m, "StartTime", s.StartTime, kOpt) && r.name(m, "CompleteTime", s.CompleteTime, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, autonomous_transfer_complete_struct &s) {
    // May be null as in TransferComplete. Of the fields read here only IsDownload and FileType are
    // required.
    const XMLElement *fault = arg(m, "FaultStruct");
    return r.name(m, "AnnounceURL", s.AnnounceURL, kOpt) && r.name(m, "TransferURL", s.TransferURL, kOpt) &&
           r.boolean(m, "IsDownload", s.IsDownload, kReq) && r.name(m, "FileType", s.FileType, kReq) &&
           r.number(m, "FileSize", s.FileSize, kOpt) && r.text(m, "TargetFileName", s.TargetFileName, kOpt) &&
           r.number(fault, "FaultCode", s.FaultStruct.FaultCode, kOpt) &&
           r.text(fault, "FaultString", s.FaultStruct.FaultString, kOpt) &&
           r.name(m, "StartTime", s.StartTime, kOpt) && r.name(m, "CompleteTime", s.CompleteTime, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, request_download_struct &s) {
    return r.name(m, "FileType", s.FileType, kReq) &&
           r.list(m, "FileTypeArg", s.FileTypeArg, s.FileTypeArgCount, [&](const XMLElement *e, arg_struct &a) {
               // An argument needs its Name, while one without a Value is still accepted.
               return r.name(e, "Name", a.Name, kReq) && r.text(e, "Value", a.Value, kOpt);
           });
}

bool fill(FieldReader &r, const XMLElement *m, kicked_struct &s) {
    return r.text(m, "Command", s.Command, kOpt) && r.text(m, "Referer", s.Referer, kOpt) &&
           r.text(m, "Arg", s.Arg, kOpt) && r.name(m, "Next", s.Next, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, kicked_response_struct &s) {
    // An optional field although this is an answer: a KickedResponse without NextURL is still
    // read.
    return r.name(m, "NextURL", s.NextURL, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_values_struct &s) {
    // Unlike the list in the answer below, this one is read without kReq.
    return r.names(m, "ParameterNames", s.ParameterNames, s.ParameterNamesCount);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_values_response_struct &s) {
    // kReq makes an answer without its ParameterList fail instead of passing for one with no
    // values.
    return r.parameter_values(m, "ParameterList", s.ParameterList, s.ParameterListCount, kReq);
}

bool fill(FieldReader &r, const XMLElement *m, set_parameter_values_struct &s) {
    return r.parameter_values(m, "ParameterList", s.ParameterList, s.ParameterListCount) &&
           r.text(m, "ParameterKey", s.ParameterKey, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, set_parameter_values_response_struct &s) {
    return r.status(m, s.Status);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_names_struct &s) {
    return r.name(m, "ParameterPath", s.ParameterPath, kOpt) && r.boolean(m, "NextLevel", s.NextLevel, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_names_response_struct &s) {
    return r.list(
        m, "ParameterList", s.ParameterList, s.ParameterListCount,
        [&](const XMLElement *e, parameter_info_struct &p) {
            // One entry without a Name fails the whole answer, and the caller's structure then
            // keeps its former content.
            return r.name(e, "Name", p.Name, kReq) && r.boolean(e, "Writable", p.Writable, kOpt);
        },
        kReq);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_attributes_struct &s) {
    return r.names(m, "ParameterNames", s.ParameterNames, s.ParameterNamesCount);
}

bool fill(FieldReader &r, const XMLElement *m, get_parameter_attributes_response_struct &s) {
    return r.list(
        m, "ParameterList", s.ParameterList, s.ParameterListCount,
        [&](const XMLElement *e, parameter_attribute_struct &p) {
            // A list within a list: each parameter entry carries its own AccessList and count,
            // filled while the outer list is being read.
            return r.name(e, "Name", p.Name, kReq) && r.number(e, "Notification", p.Notification, kOpt) &&
                   r.names(e, "AccessList", p.AccessList, p.AccessListCount);
        },
        kReq);
}

bool fill(FieldReader &r, const XMLElement *m, set_parameter_attributes_struct &s) {
    return r.list(m, "ParameterList", s.ParameterList, s.ParameterListCount,
                  [&](const XMLElement *e, set_parameter_attributes_entry &p) {
                      // Values are stored whatever their Change flags say: an entry with
                      // NotificationChange false and Notification 2 keeps both. Whoever applies
                      // the entry has to look at the flag first.
                      return r.name(e, "Name", p.Name, kReq) &&
                             r.boolean(e, "NotificationChange", p.NotificationChange, kOpt) &&
                             r.number(e, "Notification", p.Notification, kOpt) &&
                             r.boolean(e, "AccessListChange", p.AccessListChange, kOpt) &&
                             r.names(e, "AccessList", p.AccessList, p.AccessListCount);
                  });
}

bool fill(FieldReader &r, const XMLElement *m, add_object_struct &s) {
    return r.name(m, "ObjectName", s.ObjectName, kReq) && r.text(m, "ParameterKey", s.ParameterKey, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, add_object_response_struct &s) {
    // The new object's InstanceNumber is read before the status and is required, so an answer with
    // a status alone fails.
    return r.number(m, "InstanceNumber", s.InstanceNumber, kReq) && r.status(m, s.Status);
}

bool fill(FieldReader &r, const XMLElement *m, delete_object_struct &s) {
    return r.name(m, "ObjectName", s.ObjectName, kReq) && r.text(m, "ParameterKey", s.ParameterKey, kOpt);
}

bool fill(FieldReader &r, const XMLElement *m, delete_object_response_struct &s) {
    return r.status(m, s.Status);
}

bool fill(FieldReader &r, const XMLElement *m, reboot_struct &s) { return r.text(m, "CommandKey", s.CommandKey, kOpt); }

bool fill(FieldReader &r, const XMLElement *m, download_struct &s) {
    // FileType and URL are the two fields a Download cannot do without; credentials, size, delay
    // and the rest may be missing.
    return r.text(m, "CommandKey", s.CommandKey, kOpt) && r.name(m, "FileType", s.FileType, kReq) &&
           r.name(m, "URL", s.URL, kReq) && r.text(m, "Username", s.Username, kOpt) &&
           r.text(m, "Password", s.Password, kOpt) && r.number(m, "FileSize", s.FileSize, kOpt) &&
           r.text(m, "TargetFileName", s.TargetFileName, kOpt) &&
           r.number(m, "DelaySeconds", s.DelaySeconds, kOpt) && r.name(m, "SuccessURL", s.SuccessURL, kOpt) &&
           r.name(m, "FailureURL", s.FailureURL, kOpt);
}

// Shared by the two answers below, whose structures are separate types with the same Status,
// StartTime and CompleteTime members. Under its own name the template stays out of the fill
// overload set, where it would be a candidate for every structure.
template <class T>
bool fill_transfer_response(FieldReader &r, const XMLElement *m, T &s) {
    return r.status(m, s.Status) && r.name(m, "StartTime", s.StartTime, kReq) &&
           r.name(m, "CompleteTime", s.CompleteTime, kReq);
}
bool fill(FieldReader &r, const XMLElement *m, download_response_struct &s) { return fill_transfer_response(r, m, s); }
bool fill(FieldReader &r, const XMLElement *m, upload_response_struct &s) { return fill_transfer_response(r, m, s); }

bool fill(FieldReader &r, const XMLElement *m, upload_struct &s) {
    // The same two required fields as for a Download; an Upload has no file size, target name or
    // result URLs to read.
    return r.text(m, "CommandKey", s.CommandKey, kOpt) && r.name(m, "FileType", s.FileType, kReq) &&
           r.name(m, "URL", s.URL, kReq) && r.text(m, "Username", s.Username, kOpt) &&
           r.text(m, "Password", s.Password, kOpt) && r.number(m, "DelaySeconds", s.DelaySeconds, kOpt);
}

// Messages without content.
bool fill(FieldReader &, const XMLElement *, get_rpc_methods_struct &) { return true; }
// These overloads read nothing but have to exist, because run<T> calls a fill for each row of
// kMessages. A structure given for such a message is still replaced by a zeroed one that carries
// the envelope's version.
bool fill(FieldReader &, const XMLElement *, transfer_complete_response_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, autonomous_transfer_complete_response_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, request_download_response_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, set_parameter_attributes_response_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, reboot_response_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, factory_reset_struct &) { return true; }
bool fill(FieldReader &, const XMLElement *, factory_reset_response_struct &) { return true; }

// m: the SOAP Fault element.
bool fill(FieldReader &r, const XMLElement *m, fault_struct &f) {
    // SOAP 1.1 leaves detail, faultcode and faultstring unqualified; the lookups also name the
    // SOAP namespace for senders that prefix them. The Fault below detail is likewise looked up in
    // the CWMP namespace or in none. There is no check between the two lookups, so child has to
    // accept the null of a missing detail.
    const XMLElement *detail = child(m, "detail", Ns::None, Ns::Soap);
    const XMLElement *fault = child(detail, "Fault", Ns::Cwmp, Ns::None);
    if (!fault) return fail("SOAP Fault without cwmp:Fault detail");
    // The _at reads take an element already looked up, as these two sit directly under the SOAP
    // Fault with their own namespace choice. FaultCode and FaultString are searched below the cwmp
    // Fault, and only that FaultCode is required.
    if (!r.name_at(child(m, "faultcode", Ns::None, Ns::Soap), "faultcode", f.faultcode, kOpt) ||
        !r.text_at(child(m, "faultstring", Ns::None, Ns::Soap), "faultstring", f.faultstring, kOpt) ||
        !r.number(fault, "FaultCode", f.FaultCode, kReq) || !r.text(fault, "FaultString", f.FaultString, kOpt))
        return false;
    // The entries are counted first because the list is allocated in one piece. The count rises
    // only for matching names, and the limit is checked before anything is allocated: with a limit
    // of 2, the third entry fails the parse.
    std::size_t n = 0;
    for (const XMLElement *c = fault->FirstChildElement(); c; c = c->NextSiblingElement())
        if (local_name(c) == "SetParameterValuesFault" && ++n > r.max_entries())
            return fail("too many SetParameterValuesFault entries");
    // Allocated from the pool of this structure's head, so the list lives as long as the
    // structure's pool does.
    f.SetParameterValuesFault = pool_list<set_parameter_values_fault_struct>(&f.head, n);
    f.SetParameterValuesFaultCount = n;
    // Second pass, now filling. With the children FaultCode, FaultString and two
    // SetParameterValuesFault, n is 2 and i takes 0 and 1.
    std::size_t i = 0;
    for (const XMLElement *c = fault->FirstChildElement(); c; c = c->NextSiblingElement()) {
        // Must stay the same test as in the counting pass; a looser one here would let i run past
        // the n allocated entries.
        if (local_name(c) != "SetParameterValuesFault") continue;
        auto &e = f.SetParameterValuesFault[i++];
        if (!r.name(c, "ParameterName", e.ParameterName, kOpt) || !r.number(c, "FaultCode", e.FaultCode, kReq) ||
            !r.text(c, "FaultString", e.FaultString, kOpt))
            return false;
    }
    return true;
}

// A boolean header entry; one that holds no boolean is ignored (the rest of the header still counts).
void header_flag(FieldReader &r, const XMLElement *e, std::string_view name, int &out) {
    // The entry's text is read into a local first, so out changes only once a boolean has been
    // recognised; otherwise it keeps the value it had.
    cwmp_text flag{};
    int value = 0;
    if (!e) return;
    // On failure the error state is cleared, because the header parse goes on and may succeed; a
    // message left behind would look like its result.
    if (r.name_at(e, name, flag, kReq) && parse_boolean({flag.str, flag.len}, value))
        out = value;
    else
        clear_error();
}

// The header entries TR-069 defines; any other, of any namespace, is one this receiver does not understand.
bool known_cwmp_entry(const XMLElement *e) {
    static constexpr std::string_view kKnown[] = {"ID", "HoldRequests", "NoMoreRequests", "SessionTimeout",
                                                  "SupportedCWMPVersions", "UseCWMPVersion"};
    // The namespace counts as much as the name: an ID entry from a foreign namespace is not a
    // known one.
    if (namespace_of(e) != Ns::Cwmp) return false;
    for (std::string_view name : kKnown)
        if (local_name(e) == name) return true;
    return false;
}

// h: the SOAP Header element, null when the envelope has none. Entries addressed to another actor
// are not this receiver's and are passed over.
bool fill(FieldReader &r, const XMLElement *h, soap_header_struct &s) {
    // An envelope without a Header is no error: the parse succeeds and the caller gets a zeroed
    // structure with only the version set.
    if (!h) return true;
    // Finds the first CWMP entry of that name meant for this receiver. An entry of the same name
    // for another actor does not end the search, so a later one can still be found.
    auto entry_of = [h](std::string_view local) -> const XMLElement * {
        for (const XMLElement *e = h->FirstChildElement(); e; e = e->NextSiblingElement())
            if (local_name(e) == local && namespace_of(e) == Ns::Cwmp && for_this_receiver(e)) return e;
        return nullptr;
    };
    // These three may be absent, but a failing read of one fails the header, unlike the flags and
    // the timeout further down.
    if (!r.text_at(entry_of("ID"), "ID", s.ID, kOpt) ||
        !r.name_at(entry_of("SupportedCWMPVersions"), "SupportedCWMPVersions", s.SupportedCWMPVersions, kOpt) ||
        !r.name_at(entry_of("UseCWMPVersion"), "UseCWMPVersion", s.UseCWMPVersion, kOpt))
        return false;
    // Looks for the first entry that is marked mustUnderstand, is meant for this receiver and is
    // not in the known list.
    for (const XMLElement *entry = h->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        if (known_cwmp_entry(entry) || !must_understand(entry) || !for_this_receiver(entry)) continue;
        // Finding such an entry does not fail the parse. Its name as written, prefix included, is
        // recorded, and the caller has to look at NotUnderstood to refuse the message. One name is
        // enough, so the loop ends here.
        s.NotUnderstood = pool_text(&s.head, entry->Name());
        break;
    }
    header_flag(r, entry_of("HoldRequests"), "HoldRequests", s.HoldRequests);
    header_flag(r, entry_of("NoMoreRequests"), "NoMoreRequests", s.NoMoreRequests);
    // Like the flags, a SessionTimeout that holds no unsignedInt is ignored.
    if (const XMLElement *e = entry_of("SessionTimeout"); e && !r.number_at(e, "SessionTimeout", s.SessionTimeout, kReq))
        clear_error();
    return true;
}

// Fills a fresh copy by `fill_fresh` and hands it over only when complete, so that a failing parse leaves
// target as it was.
template <class T, class Fill>
bool parse_into_by(const Envelope &env, T *target, Fill fill_fresh) {
    T fresh;
    // T has to be a plain C structure with a head member, as it is zeroed bytewise here and copied
    // by assignment below. Zeroing also makes the pool pointer null, which the guard and the pool
    // functions start from.
    std::memset(&fresh, 0, sizeof fresh);
    // Frees whatever the fill has stored when the function is left early, by a failed read or by
    // an exception. It keeps the head and not the pool pointer, which is still null now and is
    // looked up only at the end; deleting a null pointer does nothing.
    struct PoolGuard {
        cwmp_struct_head *head;
        ~PoolGuard() { delete head->pool; }
    } guard{&fresh.head};
    FieldReader reader(&fresh.head, env.bytes);
    if (!fill_fresh(reader, fresh)) return false;
    // Set after the fill, straight from the envelope, so no fill has to deal with the version.
    fresh.head.cwmp_version = env.version;
    // From here on nothing returns false. The assignment below copies the head as well, pool
    // pointer included, so the pool target has after the adoption is saved before it and put back
    // after it.
    pool_adopt(&target->head, &fresh.head);
    cwmp_pool *kept = target->head.pool;
    *target = fresh;
    target->head.pool = kept;
    // The guard still runs on the way out; with the pointer cleared it finds nothing to delete and
    // leaves alone the memory that target's text and lists now use.
    fresh.head.pool = nullptr;
    return true;
}

template <class T>
bool parse_into(const Envelope &env, const XMLElement *from, T *target) {
    // The starting element is passed apart from env because messages and Faults start at
    // env.message and the header at env.header, which may be null.
    return parse_into_by(env, target, [from](FieldReader &r, T &fresh) { return fill(r, from, fresh); });
}

// One row per message. run hides the structure's type behind a void pointer, so that rows for
// different types fit in one table.
struct ParseEntry {
    std::string_view name;
    // False for messages whose fill reads nothing; for these cwmp_parse_rpc_methods accepts a null
    // structure.
    bool has_content;
    bool (*run)(const Envelope &, void *);
};

template <class T>
bool run(const Envelope &env, void *target) {
    // The cast is unchecked: the pointer has to refer to the structure type that belongs to the
    // row's name.
    return parse_into(env, env.message, static_cast<T *>(target));
}

template <class T>
constexpr ParseEntry entry(std::string_view name, bool has_content = true) {
    // Binds a name to the run for its type. has_content defaults to true, so a row with an empty
    // fill has to pass false itself.
    return ParseEntry{name, has_content, &run<T>};
}

// A new message needs a fill overload above and a row here. Names are compared exactly, case
// included and without a prefix.
constexpr ParseEntry kMessages[] = {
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
    entry<set_parameter_attributes_struct>("SetParameterAttributes"),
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

// The result points into the constant table and stays valid for the life of the program; null
// means that the name has no row.
const ParseEntry *find_message(std::string_view name) {
    for (const ParseEntry &e : kMessages)
        if (e.name == name) return &e;
    return nullptr;
}

// ---- the peek at a body's start ----

constexpr int kPeekParses = 8;

std::string_view local_of(std::string_view qname) {
    // With "cwmp:Inform" the colon is at 4 and the part from 5 on, "Inform", is returned; "Body"
    // has no colon and comes back whole.
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The text up to `at` with the open elements closed: an envelope of what came so far.
std::string closed_at(const char *text, const TagStep &step) {
    // Closes innermost first, as XML demands: a text "<a><b><c>" with a, b and c open gets
    // "</c></b></a>" appended. The open names keep their prefixes, so the end tags match the start
    // tags.
    std::string doc(text, static_cast<std::size_t>(step.at - text));
    for (auto it = step.open->rbegin(); it != step.open->rend(); ++it) doc.append("</").append(*it).append(">");
    return doc;
}

// The depth of the tag's element (the Envelope's is 1).
std::size_t depth_of(const TagStep &step) { return step.open->size() + (step.closed ? 1 : 0); }

// Where a parse of the start is sure of the message: behind the start of a child of a Body-named
// child of the Envelope; of an Inform's DeviceId: behind the end of a DeviceId-named child of that.
bool message_place(const TagStep &step) {
    // Depth 3 is Envelope, Body, message, so index 1 of the open elements is the Body and is sure
    // to exist. Only local names are compared here; open_envelope judges the namespaces
    // afterwards.
    return step.start && depth_of(step) == 3 && local_of((*step.open)[1]) == "Body";
}
bool device_place(const TagStep &step) {
    // An element that has ended is no longer among the open ones, hence the 1 that depth_of adds:
    // behind the end of a DeviceId, Envelope, Body and Inform are open, which gives 3 + 1 = 4.
    return step.closed && depth_of(step) == 4 && local_of(step.name) == "DeviceId" &&
           local_of((*step.open)[1]) == "Body";
}

// The message name of the first envelope in `text` (true when found) and, of an Inform when `inform` is
// given, its DeviceId: the parse of the text up to a place where the parse of the whole must find the
// same (the Body's first element has begun, the DeviceId has ended), the elements still open closed
// there. Nothing behind that place is read; each place costs a parse of the text before it, and a few
// are tried at most.
bool peek_message(const char *text, std::size_t length, std::string &name, inform_struct *inform) {
    // A first envelope that is whole is read by one parse of it, as the later parse reads it (and finds
    // it kept); the places are tried only where it is not.
    {
        // A copy, because open_envelope takes the count by pointer and length is still needed for
        // the walk below.
        std::size_t size = length;
        Envelope env;
        if (open_envelope(text, &size, env)) {
            if (env.message_ns == Ns::Soap) return false;  // a SOAP Fault
            name.assign(local_name(env.message));
            // The outcome of this parse is not looked at: the name counts as found even if the
            // DeviceId cannot be read, and inform then stays as it was.
            if (inform && name == "Inform" && arg(env.message, "DeviceId"))
                parse_into_by(env, inform, [&](FieldReader &r, inform_struct &fresh) {
                    return fill_device_id(r, env.message, fresh.DeviceId);
                });
            return true;
        }
    }
    // Counts the parses for the name and for the DeviceId together: if the first one gives the
    // name, seven are left for the DeviceId.
    int parses = 0;
    bool found = false;
    // The callback returns true to end the walk and false to go on to the next tag.
    walk_tags(text, length, [&](const TagStep &step) {
        // Until the name is known only message places count, afterwards only DeviceId places.
        if (!(found ? device_place(step) : message_place(step))) return false;
        // The eighth place is still parsed and the ninth ends the walk, with found as it stands by
        // then.
        if (++parses > kPeekParses) return true;
        const std::string doc = closed_at(text, step);
        std::size_t size = doc.size();
        Envelope env;
        // Not the Body of the envelope's namespace: that of a later place may be.
        if (!open_envelope(doc.c_str(), &size, env)) return std::string_view(last_error()) != kNoBodyError;
        if (!found) {
            if (env.message_ns == Ns::Soap) return true;  // a SOAP Fault
            // The walk goes on after this only for an Inform whose DeviceId the caller wants; in
            // other cases the name is the whole answer.
            name.assign(local_name(env.message));
            found = true;
            return !inform || name != "Inform";
        }
        // A DeviceId-named child that is not the argument (another namespace): the argument may follow.
        if (!arg(env.message, "DeviceId")) return false;
        // As above, a DeviceId that fails to read does not take back the name already found; the
        // walk ends either way.
        parse_into_by(env, inform, [&](FieldReader &r, inform_struct &fresh) {
            return fill_device_id(r, env.message, fresh.DeviceId);
        });
        return true;
    });
    return found;
}

// The position of the envelope's closing tag, with the remaining count moved there.
const char *behind(const Envelope &env, const char *envelope, std::size_t *remaining) {
    *remaining -= static_cast<std::size_t>(env.close_tag - envelope);
    return env.close_tag;
}

}  // namespace
}  // namespace soapcodec

using namespace soapcodec;

extern "C" {

const char *cwmp_get_rpc_method_name(const char *envelope, size_t *remaining) {
    // The returned pointer refers to this buffer: it is valid until the next call of this function
    // on the same thread, so a caller who needs the name longer has to copy it.
    static thread_local std::string t_name;
    return guarded<const char *>(nullptr, [&]() -> const char * {
        Envelope env;
        if (!open_envelope(envelope, remaining, env)) return nullptr;
        if (env.message_ns == Ns::Soap) return nullptr;  // a SOAP Fault
        t_name.assign(local_name(env.message));
        return t_name.c_str();
    });
}

const char *cwmp_peek_message(const char *text, size_t length, inform_struct *inform) {
    static thread_local std::string t_name;
    return guarded<const char *>(nullptr, [&]() -> const char * {
        // fail yields a bool, so the comma operator is there to return a null pointer after it.
        if (!text) return fail("no envelope text"), nullptr;
        // The buffer is separate from that of cwmp_get_rpc_method_name, so the two calls do not
        // overwrite each other's result. It still holds the name from the last peek on this thread
        // and is emptied first.
        t_name.clear();
        if (!peek_message(text, length, t_name, inform)) {
            // Replaces whatever the trial parses reported by one message about the text as a
            // whole.
            fail("no message within " + std::to_string(length) + " bytes");
            return nullptr;
        }
        // A peek that succeeds may have failed parses behind it, such as that of the incomplete
        // envelope, and their message must not outlive the success.
        clear_error();
        return t_name.c_str();
    });
}

const char *cwmp_parse_rpc_methods(const char *name, const char *envelope, size_t *remaining, void *structure) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        // Settled before the envelope is opened, so an unknown or null name fails without any
        // parsing.
        const ParseEntry *message = name ? find_message(name) : nullptr;
        if (!message) {
            fail("unsupported message " + std::string(name ? name : "(none)"));
            return nullptr;
        }
        if (!structure && message->has_content) {
            fail("no structure given for " + std::string(name));
            return nullptr;
        }
        Envelope env;
        if (!open_envelope(envelope, remaining, env)) return nullptr;
        // A message of the right name in another namespace is refused too, as is a SOAP Fault sent
        // in place of the expected answer.
        std::string_view found = local_name(env.message);
        if (env.message_ns != Ns::Cwmp || found != message->name) {
            fail("expected " + std::string(name) + ", found " + std::string(found));
            return nullptr;
        }
        // Without a structure, which only messages without content may lack, checking the name is
        // all that is done.
        if (structure && !message->run(env, structure)) return nullptr;
        // Reached only when everything before has succeeded; the caller gets the closing tag and
        // the count from there on.
        return behind(env, envelope, remaining);
    });
}

const char *cwmp_parse_soap_fault(const char *envelope, size_t *remaining, fault_struct *fault) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        if (!fault) {
            fail("no fault structure given");
            return nullptr;
        }
        Envelope env;
        if (!open_envelope(envelope, remaining, env)) return nullptr;
        // The reverse of the check for messages: here the Body's element has to be in the SOAP
        // namespace.
        if (env.message_ns != Ns::Soap) {
            fail("no SOAP Fault in envelope");
            return nullptr;
        }
        if (!parse_into(env, env.message, fault)) return nullptr;
        return behind(env, envelope, remaining);
    });
}

const char *cwmp_find_envelope_end(const char *envelope, size_t *remaining) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        if (!envelope || !remaining) {
            fail("no envelope text");
            return nullptr;
        }
        // The count is moved in both outcomes, to the closing tag when it is found and otherwise
        // to where the scan stopped. With 1000 bytes and a stop at 900 the call returns null and
        // leaves 100 in remaining.
        EnvelopeExtent extent;
        bool found = find_envelope_end(envelope, *remaining, extent);
        const char *at = found ? extent.close_tag : extent.stop;
        *remaining -= static_cast<std::size_t>(at - envelope);
        return found ? at : nullptr;
    });
}

const char *cwmp_parse_soap_header(const char *envelope, size_t *remaining, soap_header_struct *header) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        if (!header) {
            fail("no header structure given");
            return nullptr;
        }
        Envelope env;
        if (!open_envelope(envelope, remaining, env)) return nullptr;
        // env.header is passed on even when it is null, since the header's fill treats that as an
        // empty header.
        if (!parse_into(env, env.header, header)) return nullptr;
        return behind(env, envelope, remaining);
    });
}

}  // extern "C"
