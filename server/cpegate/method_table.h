#pragma once
// Dispatch of a CPE's message by its name: one table of the messages this endpoint hears (the CPE's
// own requests and its answers to the RPCs sent), each with its handler; any other name is answered
// "Method not supported".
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
void onAddObjectResponse(PostRequest& post, const std::string& name);
void onTransferResponse(PostRequest& post, const std::string& name);  // DownloadResponse, UploadResponse
void onAnswerWithoutStatus(PostRequest& post, const std::string& name);
// A SOAP Fault: the CPE's answer to the RPC sent last.
void answerSoapFault(PostRequest& post);
