#pragma once
// The envelope of one POST, read from the decoded body and handed to its message's handler
// (method_table.h); its answer is gathered in the request.
#include <string>

#include "server/cpegate/post_request.h"

// The parse of a body (its decoded copy beside) holds up to this many bytes a byte of it (at most about
// 5 for the densest envelope the bounds let through, bench/README.md's large_answer_bench); from this
// size on it is reserved of the http layer's request memory before the parse.
inline constexpr uint64_t kParseBytesPerBodyByte = 6;
inline constexpr size_t kParseReservedFrom = 16 * 1024;

// Reads the body's envelope and hands its message to its handler. A body that is not one readable
// envelope, or whose encoding it does not keep to (`undecodable` not empty: why), is refused whole
// (PostRequest::refuseMessage). False when the CPE left meanwhile: nothing is to be answered.
bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable);
