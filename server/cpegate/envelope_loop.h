#pragma once
// The envelope of one POST, read from the decoded body and handed to its message's handler
// (method_table.h); its answer is gathered in the request.
#include <string>

#include "server/cpegate/post_request.h"

// The work on a body, beside it, holds up to this many bytes a byte of it: its decoded copy, the parse
// (about 5 for the densest envelope the bounds let through, large_answer_bench) and the message's
// handling (an Inform of 16 MB in compact parameters held 180 MiB at its peak, body_memory_bench in
// bench/README.md). From this size on it is reserved of the http layer's request memory first.
inline constexpr uint64_t kParseBytesPerBodyByte = 11;
inline constexpr size_t kParseReservedFrom = 16 * 1024;

// Reads the body's envelope and hands its message to its handler. A body that is not one readable
// envelope, or whose encoding it does not keep to (`undecodable` not empty: why), is refused whole
// (a CPE's request answered with Fault 8003, the RPC awaited ended failed). False when the CPE left meanwhile: nothing is to be answered.
bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable);
