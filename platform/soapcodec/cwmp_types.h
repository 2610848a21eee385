/* CWMP message structures of the SOAP codec.
 *
 * Every message has one structure type named after it (inform_struct, download_response_struct, ...),
 * made by <type>_new and released by <type>_free (both NULL-safe). Every structure begins with a
 * cwmp_struct_head: the CWMP version that a parse found, and the structure's private memory pool.
 *
 * Texts are (pointer, length) pairs, cwmp_text. Ownership:
 *  - texts and lists that a parse fills are owned by the structure and released by its _free;
 *    parsed texts are also zero-terminated;
 *  - texts that the caller puts into a structure are only referred to: they must stay valid until the
 *    message is built; the structure never frees them;
 *  - lists (arrays of entries) are allocated by _new (count zeroed entries) or by cwmp_struct_alloc
 *    and are owned by the structure.
 * A structure of a message without lists (AddObject, Reboot, Download, ...) may also be a plain zeroed
 * record made by the caller (calloc) and released with free(), as long as it is only used to build.
 */
#ifndef QARV_PLATFORM_SOAPCODEC_CWMP_TYPES_H
#define QARV_PLATFORM_SOAPCODEC_CWMP_TYPES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits applied to every envelope that is parsed; beyond them the parse fails with an error text.
 * The bytes of one envelope are bounded by cwmp_set_max_envelope_bytes (this value unless set). The
 * three counts marked "at least" are floors: a larger envelope may hold one element or attribute per
 * 16 bytes of its text and one list entry per 64, so that an answer of real parameters within the
 * byte bound is read whole. */
enum {
    CWMP_MAX_ENVELOPE_BYTES = 4 * 1024 * 1024, /* one envelope, from its start to its closing tag */
    CWMP_MAX_DEPTH = 32,                       /* element nesting, the Envelope counting 1 */
    CWMP_MAX_ELEMENTS = 131072,                /* at least: elements, comments and other markup in one envelope */
    CWMP_MAX_ATTRIBUTES = 131072,              /* at least: attributes in one envelope */
    CWMP_MAX_ELEMENT_ATTRIBUTES = 64,          /* attributes (namespace declarations included) of one element */
    CWMP_MAX_VALUE_LENGTH = 65536,             /* bytes of any one text (value, name, key, URL, ...) */
    CWMP_MAX_LIST_ENTRIES = 16384              /* at least: entries of any one list (parameters, events, ...) */
};

/* CWMP versions. As the version of an envelope (head.cwmp_version, the builds' cwmp_version) each
 * names the namespace of its cwmp elements. The standard has three: versions 1.2, 1.3 and 1.4 all
 * write cwmp-1-2 and tell the version in the UseCWMPVersion header; cwmp-1-3 and cwmp-1-4 are no
 * standard's namespaces, read and answered only for CPEs that write them. As the version of a
 * SupportedCWMPVersions list or of UseCWMPVersion each is the protocol version "1.N". */
enum {
    CWMP_VERSION_1_0 = 0, /* urn:dslforum-org:cwmp-1-0 (what the server writes by default) */
    CWMP_VERSION_1_1 = 1, /* urn:dslforum-org:cwmp-1-1 */
    CWMP_VERSION_1_2 = 2, /* urn:dslforum-org:cwmp-1-2, the namespace of versions 1.2 to 1.4 */
    CWMP_VERSION_1_3 = 3, /* version 1.3; as a namespace urn:dslforum-org:cwmp-1-3 (not a standard one) */
    CWMP_VERSION_1_4 = 4  /* version 1.4, the highest the codec knows; as a namespace cwmp-1-4 (not standard) */
};

/* Parameter value types (xsi:type of a ParameterValueStruct's Value). */
enum {
    CWMP_TYPE_OTHER = 0,        /* any other xsi:type; the value is kept as text (written as xsd:string) */
    CWMP_TYPE_STRING = 1,       /* xsd:string; also a Value without xsi:type */
    CWMP_TYPE_INT = 2,          /* xsd:int */
    CWMP_TYPE_UNSIGNED_INT = 3, /* xsd:unsignedInt */
    CWMP_TYPE_BOOLEAN = 4,      /* xsd:boolean */
    CWMP_TYPE_DATETIME = 5,     /* xsd:dateTime */
    CWMP_TYPE_BASE64 = 6,       /* written xsd:base64Binary; read also as xsd:base64 and SOAP-ENC:base64;
                                 * the text is already encoded */
    CWMP_TYPE_LONG = 7,         /* xsd:long; written from Value (64 bits do not fit every IntValue use) */
    CWMP_TYPE_UNSIGNED_LONG = 8 /* xsd:unsignedLong; written from Value */
};

typedef struct cwmp_text {
    const char *str; /* may be NULL when len is 0 */
    size_t len;
} cwmp_text;

struct cwmp_pool; /* private */

typedef struct cwmp_struct_head {
    int cwmp_version;       /* CWMP_VERSION_*, set by a parse */
    struct cwmp_pool *pool; /* private: memory owned by the structure */
} cwmp_struct_head;

/* ---- entries of lists ---- */

typedef struct device_id_struct {
    cwmp_text Manufacturer, OUI, ProductClass, SerialNumber;
} device_id_struct;

typedef struct event_struct {
    cwmp_text EventCode, CommandKey;
} event_struct;

/* Value: for CWMP_TYPE_INT, _UNSIGNED_INT and _BOOLEAN a build writes IntValue and ignores Value;
 * a parse fills both (Value as received, IntValue parsed; 0 when the text is not a number).
 * _LONG and _UNSIGNED_LONG are written from Value; a parse fills Value and, when it fits, IntValue.
 * For every other type Value is the text and IntValue is 0. */
typedef struct parameter_value_struct {
    cwmp_text Name;
    int Type; /* CWMP_TYPE_* */
    cwmp_text Value;
    long long IntValue;
} parameter_value_struct;

typedef struct parameter_info_struct {
    cwmp_text Name;
    int Writable; /* 0 or 1 */
} parameter_info_struct;

typedef struct parameter_attribute_struct {
    cwmp_text Name;
    int Notification; /* 0 off, 1 passive, 2 active */
    cwmp_text *AccessList;
    size_t AccessListCount;
} parameter_attribute_struct;

typedef struct set_parameter_attributes_entry {
    cwmp_text Name;
    int NotificationChange; /* 0 or 1 */
    int Notification;
    int AccessListChange; /* 0 or 1 */
    cwmp_text *AccessList;
    size_t AccessListCount;
} set_parameter_attributes_entry;

typedef struct set_parameter_values_fault_struct {
    cwmp_text ParameterName;
    int FaultCode;
    cwmp_text FaultString;
} set_parameter_values_fault_struct;

/* FaultStruct of TransferComplete: FaultCode 0 means the transfer succeeded. */
typedef struct transfer_fault_struct {
    int FaultCode;
    cwmp_text FaultString;
} transfer_fault_struct;

/* FileTypeArg entry of RequestDownload. */
typedef struct arg_struct {
    cwmp_text Name, Value;
} arg_struct;

/* ---- SOAP header and SOAP Fault ---- */

typedef struct soap_header_struct {
    cwmp_struct_head head;
    cwmp_text ID;       /* empty when the header carries no cwmp:ID */
    int HoldRequests;   /* 0 when absent or not a boolean */
    int NoMoreRequests; /* 0 when absent or not a boolean */
    /* cwmp:SupportedCWMPVersions as sent ("1.0,1.2,1.4"), empty when absent; see cwmp_negotiated_version. */
    cwmp_text SupportedCWMPVersions;
    /* The name, as written, of the first header entry that carries SOAP-ENV:mustUnderstand="1", is
     * addressed to this receiver (no SOAP-ENV:actor, or the next hop's) and is none of the cwmp entries
     * the codec knows (ID, HoldRequests, NoMoreRequests, SessionTimeout, SupportedCWMPVersions,
     * UseCWMPVersion): an entry the receiver does not understand. Empty when there is none. */
    cwmp_text NotUnderstood;
    /* cwmp:UseCWMPVersion as sent ("1.4"), empty when absent: the version an ACS chose (InformResponse). */
    cwmp_text UseCWMPVersion;
    /* cwmp:SessionTimeout (an Inform's, CWMP 1.3 and later): the seconds the CPE waits in its session;
     * 0 when absent or not an unsignedInt. */
    unsigned SessionTimeout;
} soap_header_struct;

/* A SOAP Fault with its cwmp:Fault detail. faultcode and faultstring are the SOAP texts; on build
 * an empty faultcode becomes "Client" or "Server" by FaultCode, an empty faultstring "CWMP fault". */
typedef struct fault_struct {
    cwmp_struct_head head;
    cwmp_text faultcode, faultstring;
    int FaultCode;
    cwmp_text FaultString;
    set_parameter_values_fault_struct *SetParameterValuesFault;
    size_t SetParameterValuesFaultCount;
} fault_struct;

/* ---- messages ---- */

typedef struct inform_struct {
    cwmp_struct_head head;
    device_id_struct DeviceId;
    event_struct *Event;
    size_t EventCount;
    unsigned int MaxEnvelopes; /* a parse gives 1 when absent */
    cwmp_text CurrentTime;     /* a build writes 0001-01-01T00:00:00Z when empty */
    unsigned int RetryCount;
    parameter_value_struct *ParameterList;
    size_t ParameterListCount;
} inform_struct;

typedef struct inform_response_struct {
    cwmp_struct_head head;
    unsigned int MaxEnvelopes;
} inform_response_struct;

typedef struct get_rpc_methods_struct {
    cwmp_struct_head head;
} get_rpc_methods_struct;

typedef struct get_rpc_methods_response_struct {
    cwmp_struct_head head;
    cwmp_text *MethodList;
    size_t MethodListCount;
} get_rpc_methods_response_struct;

typedef struct transfer_complete_struct {
    cwmp_struct_head head;
    cwmp_text CommandKey;
    transfer_fault_struct FaultStruct;
    cwmp_text StartTime, CompleteTime; /* a build writes 0001-01-01T00:00:00Z when empty */
} transfer_complete_struct;

typedef struct transfer_complete_response_struct {
    cwmp_struct_head head;
} transfer_complete_response_struct;

/* A transfer the CPE made on its own (IsDownload 0: an upload), reported after the fact. */
typedef struct autonomous_transfer_complete_struct {
    cwmp_struct_head head;
    cwmp_text AnnounceURL, TransferURL;
    int IsDownload; /* 0 or 1 */
    cwmp_text FileType;
    unsigned int FileSize;
    cwmp_text TargetFileName;
    transfer_fault_struct FaultStruct;
    cwmp_text StartTime, CompleteTime; /* a build writes 0001-01-01T00:00:00Z when empty */
} autonomous_transfer_complete_struct;

typedef struct autonomous_transfer_complete_response_struct {
    cwmp_struct_head head;
} autonomous_transfer_complete_response_struct;

/* The CPE asks the ACS for a Download of the file type. */
typedef struct request_download_struct {
    cwmp_struct_head head;
    cwmp_text FileType;
    arg_struct *FileTypeArg;
    size_t FileTypeArgCount;
} request_download_struct;

typedef struct request_download_response_struct {
    cwmp_struct_head head;
} request_download_response_struct;

/* A web page's request that the CPE hands on to the ACS. */
typedef struct kicked_struct {
    cwmp_struct_head head;
    cwmp_text Command, Referer, Arg, Next;
} kicked_struct;

typedef struct kicked_response_struct {
    cwmp_struct_head head;
    cwmp_text NextURL;
} kicked_response_struct;

typedef struct get_parameter_values_struct {
    cwmp_struct_head head;
    cwmp_text *ParameterNames;
    size_t ParameterNamesCount;
} get_parameter_values_struct;

typedef struct get_parameter_values_response_struct {
    cwmp_struct_head head;
    parameter_value_struct *ParameterList;
    size_t ParameterListCount;
} get_parameter_values_response_struct;

typedef struct set_parameter_values_struct {
    cwmp_struct_head head;
    parameter_value_struct *ParameterList;
    size_t ParameterListCount;
    cwmp_text ParameterKey; /* may be empty */
} set_parameter_values_struct;

typedef struct set_parameter_values_response_struct {
    cwmp_struct_head head;
    int Status; /* 0 applied, 1 applied after a reboot */
} set_parameter_values_response_struct;

typedef struct get_parameter_names_struct {
    cwmp_struct_head head;
    cwmp_text ParameterPath;
    int NextLevel; /* 0 or 1 */
} get_parameter_names_struct;

typedef struct get_parameter_names_response_struct {
    cwmp_struct_head head;
    parameter_info_struct *ParameterList;
    size_t ParameterListCount;
} get_parameter_names_response_struct;

typedef struct get_parameter_attributes_struct {
    cwmp_struct_head head;
    cwmp_text *ParameterNames;
    size_t ParameterNamesCount;
} get_parameter_attributes_struct;

typedef struct get_parameter_attributes_response_struct {
    cwmp_struct_head head;
    parameter_attribute_struct *ParameterList;
    size_t ParameterListCount;
} get_parameter_attributes_response_struct;

typedef struct set_parameter_attributes_struct {
    cwmp_struct_head head;
    set_parameter_attributes_entry *ParameterList;
    size_t ParameterListCount;
} set_parameter_attributes_struct;

typedef struct set_parameter_attributes_response_struct {
    cwmp_struct_head head;
} set_parameter_attributes_response_struct;

typedef struct add_object_struct {
    cwmp_struct_head head;
    cwmp_text ObjectName, ParameterKey;
} add_object_struct;

typedef struct add_object_response_struct {
    cwmp_struct_head head;
    unsigned int InstanceNumber;
    int Status;
} add_object_response_struct;

typedef struct delete_object_struct {
    cwmp_struct_head head;
    cwmp_text ObjectName, ParameterKey;
} delete_object_struct;

typedef struct delete_object_response_struct {
    cwmp_struct_head head;
    int Status;
} delete_object_response_struct;

typedef struct reboot_struct {
    cwmp_struct_head head;
    cwmp_text CommandKey;
} reboot_struct;

typedef struct reboot_response_struct {
    cwmp_struct_head head;
} reboot_response_struct;

/* FactoryReset has no arguments in CWMP: CommandKey is accepted for the caller's convenience and
 * never written. */
typedef struct factory_reset_struct {
    cwmp_struct_head head;
    cwmp_text CommandKey;
} factory_reset_struct;

typedef struct factory_reset_response_struct {
    cwmp_struct_head head;
} factory_reset_response_struct;

typedef struct download_struct {
    cwmp_struct_head head;
    cwmp_text CommandKey, FileType, URL, Username, Password;
    unsigned int FileSize;
    cwmp_text TargetFileName;
    unsigned int DelaySeconds;
    cwmp_text SuccessURL, FailureURL;
} download_struct;

typedef struct download_response_struct {
    cwmp_struct_head head;
    int Status;                        /* 0 done, 1 not yet done (TransferComplete follows) */
    cwmp_text StartTime, CompleteTime; /* a build writes 0001-01-01T00:00:00Z when empty */
} download_response_struct;

typedef struct upload_struct {
    cwmp_struct_head head;
    cwmp_text CommandKey, FileType, URL, Username, Password;
    unsigned int DelaySeconds;
} upload_struct;

typedef struct upload_response_struct {
    cwmp_struct_head head;
    int Status;
    cwmp_text StartTime, CompleteTime;
} upload_response_struct;

/* ---- making and releasing ---- */
/* A count argument makes that many zeroed list entries (and sets the list's count); a parse replaces
 * the lists with what it read. Text arguments are referred to, not copied (NULL is empty).
 * Every _new returns NULL when memory runs out. */

soap_header_struct *soap_header_struct_new(void);
void soap_header_struct_free(soap_header_struct *s);
fault_struct *fault_struct_new(void);
void fault_struct_free(fault_struct *s);

inform_struct *inform_struct_new(size_t event_count, size_t parameter_count);
void inform_struct_free(inform_struct *s);
inform_response_struct *inform_response_struct_new(unsigned int MaxEnvelopes);
void inform_response_struct_free(inform_response_struct *s);

get_rpc_methods_struct *get_rpc_methods_struct_new(void);
void get_rpc_methods_struct_free(get_rpc_methods_struct *s);
/* The method names are copied as (pointer, length) pairs; the texts themselves are referred to. */
get_rpc_methods_response_struct *get_rpc_methods_response_struct_new(const cwmp_text *methods, size_t count);
void get_rpc_methods_response_struct_free(get_rpc_methods_response_struct *s);

transfer_complete_struct *transfer_complete_struct_new(void);
void transfer_complete_struct_free(transfer_complete_struct *s);
transfer_complete_response_struct *transfer_complete_response_struct_new(void);
void transfer_complete_response_struct_free(transfer_complete_response_struct *s);

autonomous_transfer_complete_struct *autonomous_transfer_complete_struct_new(void);
void autonomous_transfer_complete_struct_free(autonomous_transfer_complete_struct *s);
autonomous_transfer_complete_response_struct *autonomous_transfer_complete_response_struct_new(void);
void autonomous_transfer_complete_response_struct_free(autonomous_transfer_complete_response_struct *s);

request_download_struct *request_download_struct_new(const char *FileType, size_t arg_count);
void request_download_struct_free(request_download_struct *s);
request_download_response_struct *request_download_response_struct_new(void);
void request_download_response_struct_free(request_download_response_struct *s);

kicked_struct *kicked_struct_new(void);
void kicked_struct_free(kicked_struct *s);
kicked_response_struct *kicked_response_struct_new(void);
void kicked_response_struct_free(kicked_response_struct *s);

get_parameter_values_struct *get_parameter_values_struct_new(size_t count);
void get_parameter_values_struct_free(get_parameter_values_struct *s);
get_parameter_values_response_struct *get_parameter_values_response_struct_new(size_t count);
void get_parameter_values_response_struct_free(get_parameter_values_response_struct *s);

set_parameter_values_struct *set_parameter_values_struct_new(const char *ParameterKey, size_t count);
void set_parameter_values_struct_free(set_parameter_values_struct *s);
set_parameter_values_response_struct *set_parameter_values_response_struct_new(void);
void set_parameter_values_response_struct_free(set_parameter_values_response_struct *s);

get_parameter_names_struct *get_parameter_names_struct_new(const char *ParameterPath, int NextLevel);
void get_parameter_names_struct_free(get_parameter_names_struct *s);
get_parameter_names_response_struct *get_parameter_names_response_struct_new(size_t count);
void get_parameter_names_response_struct_free(get_parameter_names_response_struct *s);

get_parameter_attributes_struct *get_parameter_attributes_struct_new(size_t count);
void get_parameter_attributes_struct_free(get_parameter_attributes_struct *s);
get_parameter_attributes_response_struct *get_parameter_attributes_response_struct_new(size_t count);
void get_parameter_attributes_response_struct_free(get_parameter_attributes_response_struct *s);

set_parameter_attributes_struct *set_parameter_attributes_struct_new(size_t count);
void set_parameter_attributes_struct_free(set_parameter_attributes_struct *s);
set_parameter_attributes_response_struct *set_parameter_attributes_response_struct_new(void);
void set_parameter_attributes_response_struct_free(set_parameter_attributes_response_struct *s);

add_object_struct *add_object_struct_new(const char *ObjectName, const char *ParameterKey);
void add_object_struct_free(add_object_struct *s);
add_object_response_struct *add_object_response_struct_new(void);
void add_object_response_struct_free(add_object_response_struct *s);

delete_object_struct *delete_object_struct_new(const char *ObjectName, const char *ParameterKey);
void delete_object_struct_free(delete_object_struct *s);
delete_object_response_struct *delete_object_response_struct_new(void);
void delete_object_response_struct_free(delete_object_response_struct *s);

reboot_struct *reboot_struct_new(const char *CommandKey);
void reboot_struct_free(reboot_struct *s);
reboot_response_struct *reboot_response_struct_new(void);
void reboot_response_struct_free(reboot_response_struct *s);

factory_reset_struct *factory_reset_struct_new(void);
void factory_reset_struct_free(factory_reset_struct *s);
factory_reset_response_struct *factory_reset_response_struct_new(void);
void factory_reset_response_struct_free(factory_reset_response_struct *s);

download_struct *download_struct_new(void);
void download_struct_free(download_struct *s);
download_response_struct *download_response_struct_new(void);
void download_response_struct_free(download_response_struct *s);

upload_struct *upload_struct_new(void);
void upload_struct_free(upload_struct *s);
upload_response_struct *upload_response_struct_new(void);
void upload_response_struct_free(upload_response_struct *s);

/* Zeroed memory for count entries of size bytes, owned by the structure of head (for lists the caller
 * builds, such as AccessList or SetParameterValuesFault). NULL when memory runs out or count is 0. */
void *cwmp_struct_alloc(cwmp_struct_head *head, size_t count, size_t size);

/* A text over a zero-terminated string (NULL gives the empty text). */
cwmp_text cwmp_text_of(const char *s);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
/* The text as a string of its own: empty when it is absent. */
inline std::string cwmp_string(const cwmp_text &t) { return t.str ? std::string(t.str, t.len) : std::string(); }
#endif

#endif
