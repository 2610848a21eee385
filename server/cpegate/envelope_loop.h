#pragma once
// The envelope of one POST, read from the decoded body and handed to its message's handler
// (method_table.h); its answer is gathered in the request.
#include <string>

#include "server/cpegate/post_request.h"

// Reads the body's envelope and hands its message to its handler. A body that is not one readable
// envelope, or whose encoding it does not keep to (`undecodable` not empty: why), is refused whole
// (a CPE's request answered with Fault 8003, the RPC awaited ended failed). False when the CPE left meanwhile: nothing is to be answered.
bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable);
