#pragma once
// The envelopes of one POST, read one after another from the decoded body and each handed to its
// message's handler (method_table.h); their answers are gathered in the request.
#include <string>

#include "server/cpegate/post_request.h"

// Reads the body's envelopes until the last, a challenge, or one that cannot be told apart from what
// follows it. `undecodable` (not empty) tells why the body is not of its declared encoding: the first
// envelope is then refused, and nothing is read. False when the CPE left meanwhile: nothing is to be
// answered.
bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable);
