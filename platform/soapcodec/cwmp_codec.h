/* CWMP SOAP envelopes: parsing the messages of one side and building those of the other.
 *
 * Parsing. Every parse operation takes the envelope's text and a pointer to the number of bytes from
 * there to the end of the caller's buffer. The text is either
 *  - a whole envelope, optionally behind an XML declaration ("<?xml ...?><soap:Envelope ...>...</...>"), or
 *  - the rest of an envelope just behind the ":Envelope" of its opening tag (an older way of cutting a
 *    body of several envelopes; it needs a prefix, so a body is better cut by cwmp_find_envelope_end
 *    from each envelope's start, which is the first non-blank text behind the one before).
 * Only the first envelope is read; text behind its closing tag is left alone. Elements are matched by
 * local name and namespace URI, whatever the prefixes; arguments of a CWMP method may be unqualified
 * or in the cwmp namespace. Parse results report the CWMP version of the envelope (head.cwmp_version).
 * A parse that succeeds returns the position of the envelope's closing tag ("</soap:Envelope>") in the
 * caller's buffer and sets the remaining count to the bytes from there; so a search for ":Envelope"
 * from the returned position finds the closing tag of the same envelope. On failure it returns NULL,
 * leaves the structure and the count unchanged, and cwmp_get_last_error() tells why. An answer's arguments
 * are required as TR-069's schema has them (a missing one fails: "missing <ParameterList>"), and a Status
 * must be 0 or 1 ("<Status> 7 is not 0 or 1"); a request's optional lists may be absent (empty).
 * A document with a DOCTYPE or any other markup declaration is refused, and one with a processing
 * instruction (SOAP 1.1 allows none; the XML declaration is none), as are envelopes beyond the
 * limits of cwmp_types.h. The Envelope, its Header and its Body are found by the SOAP 1.1 namespace,
 * whatever their prefix or none; the cwmp namespaces cwmp-1-0 .. cwmp-1-2 are known, and the made-up
 * cwmp-1-3 and cwmp-1-4 of some CPEs. The text is UTF-8
 * (see cwmp_body_to_utf8).
 *
 * Building. Every build operation takes the write position and a pointer to the free bytes there; it
 * writes its part, followed by a terminating zero that is not counted, decreases the free count by the
 * bytes written and returns the position behind them. When the part does not fit (zero included) it
 * writes nothing and returns NULL; so does a NULL position, so that a chain of calls needs one check at
 * its end. An envelope is built by four calls:
 *     p = cwmp_build_soap_env_begin(buf, &free);
 *     p = cwmp_build_soap_header(p, &free, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, id, 0, 0);
 *     p = cwmp_build_rpc_methods("InformResponse", p, &free, response);   (or cwmp_build_soap_fault)
 *     p = cwmp_build_soap_env_end(p, &free);
 * Output is compact (no whitespace between elements) and deterministic; texts are XML-escaped.
 *
 * Message names (the CWMP method names) handled by cwmp_build_rpc_methods and cwmp_parse_rpc_methods,
 * with the structure each takes:
 *   Inform inform_struct                       InformResponse inform_response_struct
 *   GetRPCMethods (none)                        GetRPCMethodsResponse get_rpc_methods_response_struct
 *   TransferComplete transfer_complete_struct   TransferCompleteResponse (none)
 *   AutonomousTransferComplete autonomous_transfer_complete_struct
 *   AutonomousTransferCompleteResponse (none)
 *   RequestDownload request_download_struct     RequestDownloadResponse (none)
 *   Kicked kicked_struct                        KickedResponse kicked_response_struct
 *   GetParameterValues get_parameter_values_struct
 *   GetParameterValuesResponse get_parameter_values_response_struct
 *   SetParameterValues set_parameter_values_struct
 *   SetParameterValuesResponse set_parameter_values_response_struct
 *   GetParameterNames get_parameter_names_struct
 *   GetParameterNamesResponse get_parameter_names_response_struct
 *   GetParameterAttributes get_parameter_attributes_struct
 *   GetParameterAttributesResponse get_parameter_attributes_response_struct
 *   SetParameterAttributes set_parameter_attributes_struct (or none: an empty ParameterList)
 *   SetParameterAttributesResponse (none)
 *   AddObject add_object_struct                 AddObjectResponse add_object_response_struct
 *   DeleteObject delete_object_struct           DeleteObjectResponse delete_object_response_struct
 *   Reboot reboot_struct                        RebootResponse (none)
 *   FactoryReset (none)                         FactoryResetResponse (none)
 *   Download download_struct                    DownloadResponse download_response_struct
 *   Upload upload_struct                        UploadResponse upload_response_struct
 * "(none)": the message has no content; a structure may still be passed (its type as the name says,
 * e.g. reboot_response_struct) and a parse then sets its version. Every other message needs its
 * structure. All functions are thread-safe; error texts are kept per thread.
 */
#ifndef QARV_PLATFORM_SOAPCODEC_CWMP_CODEC_H
#define QARV_PLATFORM_SOAPCODEC_CWMP_CODEC_H

#include "platform/soapcodec/cwmp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What cwmp_build_soap_header writes (bits of its flags). */
enum {
    CWMP_HEADER_ID = 1,               /* cwmp:ID with the given text */
    CWMP_HEADER_HOLD_REQUESTS = 2,    /* cwmp:HoldRequests with the given value (0 or 1) */
    CWMP_HEADER_MUST_UNDERSTAND = 4,  /* SOAP-ENV:mustUnderstand="1" on cwmp:ID and cwmp:HoldRequests */
    CWMP_HEADER_NO_MORE_REQUESTS = 8, /* cwmp:NoMoreRequests with the given value (0 or 1) */
    /* cwmp:UseCWMPVersion with SOAP-ENV:mustUnderstand="1", the version a session version chose
     * (cwmp_build_soap_header_session only; nothing when it chose none). An InformResponse's alone. */
    CWMP_HEADER_USE_CWMP_VERSION = 16
};

/* A session's version, as cwmp_negotiated_version gives it: the namespace version of the CPE's Inform,
 * in which every envelope of the session goes, and the protocol version chosen from the CPE's
 * SupportedCWMPVersions (-1: it sent none, or none this side knows), which the InformResponse tells.
 * Every build that takes a cwmp_version takes a session version too and writes its namespace; a plain
 * CWMP_VERSION_* is a session version that chose none. */
#define CWMP_SESSION_VERSION(namespace_version, use_version) ((namespace_version) | (((use_version) + 1) << 8))
#define CWMP_SESSION_NAMESPACE(session_version) ((session_version) & 0xFF)
#define CWMP_SESSION_USE_VERSION(session_version) ((((session_version) >> 8) & 0xFF) - 1)

/* ---- parsing ---- */

/* Name of the message in the envelope's Body: the local name of the Body's first element (a CWMP method
 * or response name). NULL for a SOAP Fault, and NULL on failure (then cwmp_get_last_error() is not
 * empty). The text stays valid until the next call of this function on the same thread. The count is
 * read, not changed. */
const char *cwmp_get_rpc_method_name(const char *envelope, size_t *remaining);

/* The start of a body read as the parse reads it, without reading the rest: the name of the first
 * envelope's message (as cwmp_get_rpc_method_name gives it) and, of an Inform when `inform` is given,
 * its DeviceId filled as cwmp_parse_rpc_methods fills it (namespaces, references, comments and CDATA
 * alike; the rest of the structure stays as it was). Only the first `length` bytes of text (UTF-8)
 * are read: the text up to the start of the Body's first element, and up to the end of an Inform's
 * DeviceId, is parsed with the elements still open there closed. NULL when the name is not within
 * them or cannot be read (a SOAP Fault, an envelope refused by the codec's checks); an Inform whose
 * DeviceId is not within them, or cannot be read, leaves `inform` as it was. The text stays valid
 * until the next call of this function on the same thread. */
const char *cwmp_peek_message(const char *text, size_t length, inform_struct *inform);

/* Parses the message `name` into `structure` (the type listed above). Fails when the envelope holds
 * another message. */
const char *cwmp_parse_rpc_methods(const char *name, const char *envelope, size_t *remaining, void *structure);

/* Parses a SOAP Fault with its cwmp:Fault detail (FaultCode is required). */
const char *cwmp_parse_soap_fault(const char *envelope, size_t *remaining, fault_struct *fault);

/* Parses the SOAP header (an envelope without header gives an empty ID and zeros). */
const char *cwmp_parse_soap_header(const char *envelope, size_t *remaining, soap_header_struct *header);

/* Cuts out the envelope without parsing it: the checks that every parse makes first (limits, markup
 * declarations, a closing tag of the envelope). On success returns the position of its closing tag and
 * sets the remaining count to the bytes from there, as a parse does. On failure returns NULL, sets the
 * remaining count to the bytes from where reading stopped (at most the end of the text) and
 * cwmp_get_last_error() tells why; a caller that goes on from there reads no byte of a body twice. */
const char *cwmp_find_envelope_end(const char *envelope, size_t *remaining);

/* The session version (CWMP_SESSION_VERSION) of a session begun by an Inform of inform_version (the
 * namespace version its parse reported) with this header: the session keeps the Inform's namespace, and
 * when the header lists SupportedCWMPVersions the highest version in it that the codec knows (1.0 .. 1.4)
 * is the one chosen, none when it lists none of them. A header may be NULL (none sent). */
int cwmp_negotiated_version(const soap_header_struct *header, int inform_version);

/* The largest envelope every parse of the process reads, in bytes (0: CWMP_MAX_ENVELOPE_BYTES, the
 * default); the counts an envelope may hold follow from its size (cwmp_types.h). A program that takes
 * large answers sets it once, before its first parse, to the largest answer it takes. */
void cwmp_set_max_envelope_bytes(size_t bytes);
size_t cwmp_get_max_envelope_bytes(void);

/* ---- character encodings ---- */

enum {
    CWMP_DECODE_REPLACE = 1 /* invalid sequences become U+FFFD and the whole text is written (still a failure) */
};

/* Writes a CPE's message body as UTF-8 into out, zero-terminated, and its length (without the zero) into
 * *written. The encoding is the one the body declares (RFC 7303): a byte-order mark, else the charset
 * parameter of content_type (may be NULL), else the encoding of an XML declaration at the body's start,
 * else UTF-8. Decoded are UTF-8, US-ASCII, ISO-8859-1 and UTF-16 (UTF-16BE, UTF-16LE) under their
 * registered names and aliases; UTF-16 without a byte-order mark, named "UTF-16" or starting with "<?"
 * in it (XML 1.0 appendix F), is read in the byte order its first character shows. A body of 7-bit bytes
 * alone is read as US-ASCII whatever other (ASCII-compatible) encoding it names.
 * *written is set in every case the body is read: out NULL measures the text (its size without the
 * zero), a second call writes it; out_size must hold the text and its zero (3 * length + 1 always does).
 * Returns the canonical name of the encoding ("UTF-8", "US-ASCII", "ISO-8859-1", "UTF-16BE", "UTF-16LE"); NULL for an unknown
 * encoding or a byte sequence invalid in it (then cwmp_get_last_error() tells which, and where), after
 * writing the whole text when flags holds CWMP_DECODE_REPLACE, or when out is too small. The XML
 * declaration is left as it stands; the parse operations read UTF-8. */
const char *cwmp_body_to_utf8(const char *content_type, const char *body, size_t length, int flags, char *out,
                              size_t out_size, size_t *written);

/* ---- building ---- */

/* Opens the envelope in the cwmp-1-0 namespace. */
char *cwmp_build_soap_env_begin(char *position, size_t *free_count);

/* Opens the envelope in the namespace of cwmp_version (CWMP_VERSION_* or a session version), e.g. the
 * one the CPE used. */
char *cwmp_build_soap_env_begin_version(char *position, size_t *free_count, int cwmp_version);

/* Writes the SOAP Header with the elements that flags selects (CWMP_HEADER_*, but
 * CWMP_HEADER_USE_CWMP_VERSION); id may be NULL for an empty ID. Writes nothing (and succeeds) when flags
 * selects no element. */
char *cwmp_build_soap_header(char *position, size_t *free_count, int flags, const char *id, int hold_requests,
                             int no_more_requests);

/* The same, with CWMP_HEADER_USE_CWMP_VERSION writing the version session_version chose. */
char *cwmp_build_soap_header_session(char *position, size_t *free_count, int flags, const char *id,
                                     int hold_requests, int no_more_requests, int session_version);

/* Writes the Body with the named message built from structure. */
char *cwmp_build_rpc_methods(const char *name, char *position, size_t *free_count, const void *structure);

/* Writes the Body with a SOAP Fault and its cwmp:Fault detail. */
char *cwmp_build_soap_fault(char *position, size_t *free_count, const fault_struct *fault);

/* Writes the Body with the SOAP MustUnderstand Fault (no CWMP detail) for a header entry the receiver
 * does not understand; faultstring may be NULL. */
char *cwmp_build_soap_must_understand_fault(char *position, size_t *free_count, const char *faultstring);

/* Closes the envelope. */
char *cwmp_build_soap_env_end(char *position, size_t *free_count);

/* ---- texts ---- */

/* The standard text of a CWMP fault code (8000-8005, 9000-9032); "Vendor defined fault" for the vendor
 * ranges 8800-8899 and 9800-9899; "Unknown fault" otherwise. A static text. */
const char *get_cwmp_fault_string(int code);

/* Why the last failing operation of this thread failed; empty after a success. */
const char *cwmp_get_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
