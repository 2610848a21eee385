#pragma once
// Dispatch of a CPE's message: the session table (session_table.h) says what is done with it in the
// state the session is in; where that is the message's own handling, this table of the messages this
// endpoint hears (the CPE's own requests and its answers to the RPCs sent) names its handler.
#include <string>

#include "server/cpegate/post_request.h"

void dispatchMessage(PostRequest& post, const std::string& name);
// A SOAP Fault, and an empty POST, likewise. After them the reply is what was gathered, else the end
// of the session where post.endSession says so, else the next RPC or the end (next_request.h).
void dispatchFault(PostRequest& post);
void dispatchEmptyPost(PostRequest& post);
// A "...Response" this side reads: the answer to an RPC it sends.
bool isKnownAnswer(const std::string& name);

// ---- the handlers (cpe_requests.cpp: what the CPE asks; rpc_answers.cpp: what it answers) ----
void onInform(PostRequest& post, const std::string& name);
void onGetRPCMethods(PostRequest& post, const std::string& name);
void onTransferComplete(PostRequest& post, const std::string& name);
void onAutonomousTransferComplete(PostRequest& post, const std::string& name);
void onGetParameterValuesResponse(PostRequest& post, const std::string& name);
void onSetParameterValuesResponse(PostRequest& post, const std::string& name);
void onDeleteObjectResponse(PostRequest& post, const std::string& name);
void onGetParameterNamesResponse(PostRequest& post, const std::string& name);
void onGetParameterAttributesResponse(PostRequest& post, const std::string& name);
void onAddObjectResponse(PostRequest& post, const std::string& name);
void onTransferResponse(PostRequest& post, const std::string& name);  // DownloadResponse, UploadResponse
void onAnswerWithoutStatus(PostRequest& post, const std::string& name);
// A SOAP Fault: the CPE's answer to the RPC sent last.
void answerSoapFault(PostRequest& post);
// Where the answer to the RPC sent last was awaited, something else came: the RPC ends failed with the
// reason (an RPC answered already keeps its answer).
void failAwaitedRpc(PostRequest& post, const std::string& reason);
// The same for an envelope that cannot be read: "answer not readable: <why>".
void failAwaitedAnswer(PostRequest& post, const std::string& why);
