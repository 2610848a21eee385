#pragma once
// Dispatch of a CPE's message by its name: one table of the messages this endpoint hears (the CPE's
// own requests and its answers to the RPCs sent), each with its handler. Any other name where an answer
// is awaited, or named as an answer, is an answer that cannot be read (it ends the RPC awaited failed,
// and the CPE gets no Fault for it); any other is a request answered "Method not supported".
#include <string>

#include "server/cpegate/post_request.h"

void dispatchMessage(PostRequest& post, const std::string& name);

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
