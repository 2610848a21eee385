// The table of messages and their handlers.
#include "server/cpegate/method_table.h"

#include <string_view>

#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/connection_session.h"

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
    {"DeleteObjectResponse", onDeleteObjectResponse},
    {"GetParameterNamesResponse", onGetParameterNamesResponse},
    {"GetParameterAttributesResponse", onGetParameterAttributesResponse},
    // Answers with nothing the ACS reads of them: their RPC is done.
    {"RebootResponse", onAnswerWithoutStatus},
    {"FactoryResetResponse", onAnswerWithoutStatus},
    {"GetRPCMethodsResponse", onAnswerWithoutStatus},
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
  HostData* s = sessionOf(post.conn);
  const RPCFuncCallData* awaited = s ? s->current() : nullptr;
  if (isAnswerName(name) || (awaited && !rpcHasOutcome(*awaited)))
    return failAwaitedAnswer(post, "unknown element " + toolbelt::cutChars(name, 64));
  post.fault(kFaultMethodNotSupported, "Method not supported");
}
