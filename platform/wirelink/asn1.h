#pragma once
// BER codec of the module packets (ITU-T X.690, definite lengths).
//
// Every operation works on a position in a buffer and the count of bytes left behind that position.
// It returns the position just behind the field it wrote or read and lowers the count by the bytes
// used. On any failure it returns null, leaves the count as it was and writes a short text into
// `errbuf` (at most ASN_ERRBUF_SIZE bytes including the terminating zero; null: no text).
//
// Type codes as the callers pass them: 2 INTEGER, 3 BIT STRING, 4 OCTET STRING, 5 NULL, 16 SEQUENCE.
// The parse operations store the type code of the element they found into `*type` (for a universal
// tag its number, so a SEQUENCE reads 16; for another class the raw tag byte), also when it is not
// the expected one: a caller that asked for a NULL reads a text from the same position when the
// type then says 4.
//
// Encodings:
// - Lengths: short form up to 127, long form (0x81 n, 0x82 n n) above. Readers take 1 to 4 length
//   bytes.
// - INTEGER: a 4-byte signed value in the shortest two's-complement form (1 to 4 content bytes, as
//   BER requires); negative values keep their sign. Readers accept 1 to 4 content bytes and refuse
//   longer ones, which cannot be a 4-byte value.
// - BIT STRING: the leading "unused bits" byte (always 0 when written) and the data bytes.
// - SEQUENCE: the record header 0x30 0x80 (constructed, length left open). The record's fields follow
//   without an end-of-contents marker; the record number the writer passes is not carried, since no
//   reader uses it. `asn_parse_sequence` steps over a SEQUENCE header of any length form.

#ifdef __cplusplus
extern "C" {
#endif

#define ASN_ERRBUF_SIZE 200

#define ASN_INTEGER 2
#define ASN_BIT_STR 3
#define ASN_OCTET_STR 4
#define ASN_NULL 5
#define ASN_SEQUENCE 16

unsigned char* asn_build_int(unsigned char* data, int* datalength, unsigned char type, const int* intp,
                             int intsize, char* errbuf);
// Appends an OCTET STRING of `strlength` bytes (no terminating zero); 0 gives an empty text.
unsigned char* asn_build_string(unsigned char* data, int* datalength, unsigned char type,
                                const void* string, int strlength, char* errbuf);
unsigned char* asn_build_bitstring(unsigned char* data, int* datalength, unsigned char type,
                                   const void* bits, int bitslength, char* errbuf);
unsigned char* asn_build_null(unsigned char* data, int* datalength, unsigned char type, char* errbuf);
// Writes the header that opens one record of a list; `number` (1-based over the whole list) is not
// carried on the wire.
unsigned char* asn_build_sequence(unsigned char* data, int* datalength, unsigned char type, int number,
                                  char* errbuf);

// `*type` preset to 2. `intsize` must be 4.
const unsigned char* asn_parse_int(const unsigned char* data, int* datalength, unsigned char* type, int* intp,
                                   int intsize, char* errbuf);
// `*type` preset to 4; `*strlength` preset to the buffer's size, terminating zero included. A text of
// at least that many bytes fails without touching the buffer; otherwise the text and a terminating
// zero are written and `*strlength` becomes the text's length.
const unsigned char* asn_parse_string(const unsigned char* data, int* datalength, unsigned char* type,
                                      void* string, int* strlength, char* errbuf);
// `*type` preset to 3; `*bitslength` preset to the buffer's size. Data longer than the buffer fails
// without touching it; otherwise `*bitslength` becomes the byte count. No terminating zero is added.
const unsigned char* asn_parse_bitstring(const unsigned char* data, int* datalength, unsigned char* type,
                                         void* bits, int* bitslength, char* errbuf);
// `*type` preset to 5. Steps over a NULL; when another element stands there it fails, leaves the
// position to the caller and reports that element's type in `*type`.
const unsigned char* asn_parse_null(const unsigned char* data, int* datalength, unsigned char* type,
                                    char* errbuf);
// `*type` preset to 16, `expected` 16, `label` names the list in the failure text. Returns the
// position of the record's first field; null when no SEQUENCE follows (the end of a packet's records).
const unsigned char* asn_parse_sequence(const unsigned char* data, int* datalength, unsigned char* type,
                                        unsigned char expected, const char* label, char* errbuf);

#ifdef __cplusplus
}
#endif
