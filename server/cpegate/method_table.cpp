// The table of messages and their handlers.
#include "server/cpegate/method_table.h"

#include <string_view>

namespace {

struct MethodEntry {
  std::string_view name;
  void (*handler)(PostRequest&, const std::string& name);
};

constexpr MethodEntry kMethods[] = {
    // The CPE's requests.
    {"Inform", onInform},
    {"GetRPCMethods", onGetRPCMethods},
    {"TransferComplete", onTransferComplete},
    {"AutonomousTransferComplete", onAutonomousTransferComplete},
    // Its answers to the RPCs sent.
    {"GetParameterValuesResponse", onGetParameterValuesResponse},
    {"SetParameterValuesResponse", onSetParameterValuesResponse},
    {"AddObjectResponse", onAddObjectResponse},
    {"DownloadResponse", onTransferResponse},
    {"UploadResponse", onTransferResponse},
    // Answers without a status of their own count as done.
    {"DeleteObjectResponse", onAnswerWithoutStatus},
    {"RebootResponse", onAnswerWithoutStatus},
    {"FactoryResetResponse", onAnswerWithoutStatus},
    {"GetRPCMethodsResponse", onAnswerWithoutStatus},
    {"GetParameterNamesResponse", onAnswerWithoutStatus},
    {"GetParameterAttributesResponse", onAnswerWithoutStatus},
    {"SetParameterAttributesResponse", onAnswerWithoutStatus},
    {"GetQueuedTransfersResponse", onAnswerWithoutStatus},
    {"GetAllQueuedTransfersResponse", onAnswerWithoutStatus},
    {"ScheduleInformResponse", onAnswerWithoutStatus},
    {"SetVouchersResponse", onAnswerWithoutStatus},
    {"GetOptionsResponse", onAnswerWithoutStatus},
};

}  // namespace

void dispatchMessage(PostRequest& post, const std::string& name) {
  for (const MethodEntry& entry : kMethods)
    if (entry.name == name) return entry.handler(post, name);
  post.fault(kFaultMethodNotSupported, "Method not supported");
}
