// What one envelope may hold. The bytes of an envelope are bounded for the whole process (the
// largest answer a caller takes); the counts of elements, attributes and list entries grow with the
// envelope's own size, so that every envelope of real CWMP structures within the byte bound is read
// while the memory and the work of a parse stay proportional to the bytes read.
#pragma once

#include <cstddef>

namespace soapcodec {

// Bytes of one envelope (cwmp_set_max_envelope_bytes; CWMP_MAX_ENVELOPE_BYTES unless set).
std::size_t envelope_byte_bound();
// Elements (and other markup) and attributes of an envelope read from `bytes` of text: the floors of
// cwmp_types.h, and beyond them one per 16 bytes (the shortest element of a parameter takes more).
std::size_t element_bound(std::size_t bytes);
// Entries of one list: the floor of cwmp_types.h, beyond it one per 64 bytes (the shortest
// ParameterValueStruct or ParameterInfoStruct takes more).
std::size_t list_entry_bound(std::size_t bytes);

}  // namespace soapcodec
