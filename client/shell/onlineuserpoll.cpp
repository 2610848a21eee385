#include "client/shell/onlineuserpoll.h"

#include <algorithm>
#include <chrono>

#include "platform/toolbelt/steadyclock.h"
#include "plugins/host/hub_session.h"
#include "plugins/host/langtext.h"
#include "plugins/host/right_refusal.h"
#include "plugins/common/hub_request.h"

using namespace qarv::admin;

namespace {

GOnlineUserPoll* gInstance = nullptr;

}  // namespace

GOnlineUserPoll::GOnlineUserPoll(PluginContext& context, KeepAliveWindow window)
    : context_(context), window_(std::move(window)), operatorId_(context.operatorId.load()) {
  thread_ = std::thread([this] { heartbeatThreadProc(); });
}

GOnlineUserPoll::~GOnlineUserPoll() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

GOnlineUserPoll* GOnlineUserPoll::getInstance(PluginContext& context, KeepAliveWindow window) {
  if (!gInstance) gInstance = new GOnlineUserPoll(context, std::move(window));
  return gInstance;
}

GOnlineUserPoll* GOnlineUserPoll::instance() { return gInstance; }

void GOnlineUserPoll::stop() {
  // The requests have bounded waits, so the join ends; nothing is killed while it holds a socket.
  delete gInstance;
  gInstance = nullptr;
}

void GOnlineUserPoll::clearRunning() {
  if (gInstance) gInstance->running_ = false;
}

void GOnlineUserPoll::heartbeatThreadProc() {
  const qarv::plugin::QuietRefusals quiet;
  while (running_) {
    const int64_t t0 = toolbelt::steadyMs();
    heartbeatStep();
    // An interval below one second is taken as one second.
    while (running_ && window_.timerEnabled() &&
           toolbelt::steadyMs() - t0 < 1000LL * std::max(1, context_.keepAliveSeconds.load())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {
// The request's result, or kDatabaseAway when the hub's reply said that its database failed.
int cycleResult(int result) {
  return qarv::plugin::LastOutcomeOnThisThread() == qarv::plugin::Outcome::DatabaseFailed
             ? GOnlineUserPoll::kDatabaseAway
             : result;
}
}  // namespace

GOnlineUserPoll::Effect GOnlineUserPoll::effectOf(int last, int result) {
  // A cycle that the hub answered, its database away or not, was good as far as the hub goes.
  if (result == 0 && (last == 1 || last == kDatabaseAway)) return Effect::ConnectionLost;
  if (result == 4 && last != 4) return Effect::SessionGone;
  if (result == kDatabaseAway && last != kDatabaseAway) return Effect::DatabaseAway;
  if (result == 1 && last != 1) return Effect::Cleared;
  return Effect::None;
}

void GOnlineUserPoll::heartbeatStep() {
  const int last = lastKeepAliveResult_;
  int r = cycleResult(keepAliveRequest(context_.hubHost, context_.hubPort, operatorId_));
  if (r == kSessionEnded || r == kAccountRemoved) {
    onSessionEnded(r == kAccountRemoved);
    lastKeepAliveResult_ = r;
    return;
  }
  if (reloginDue(last, r) && running_) {
    LoginSession session;
    // The credential of the current password: a password changed since the login counts.
    r = cycleResult(loginRequest(context_.hubHost, context_.hubPort, context_.loginName,
                                 context_.ReloginCredential(), context_.listenPort, session));
    if (r == 1) {
      operatorId_ = session.operatorId;
      // The new session's secret opens the next requests at once, also those of this thread.
      qarv::plugin::SetHubSessionSecret(&context_, session.secret);
      // Rights an administrator changed meanwhile count from this login on.
      std::vector<std::string> ids;
      const bool rightsRead = queryOperatorAuthRequest(context_.hubHost, context_.hubPort, context_.loginName, ids) == 1;
      context_.HandOver([loggedInAgain = window_.loggedInAgain, session, rightsRead, ids = std::move(ids)](PluginContext&) {
        loggedInAgain(session, rightsRead, ids);
      });
    }
  }
  switch (effectOf(last, r)) {
    case Effect::ConnectionLost:
      onConnectionLost();
      break;
    case Effect::SessionGone:
      handStatus(LoadLangString(36612));
      break;
    case Effect::DatabaseAway:
      handStatus(LoadLangString(36616));
      break;
    case Effect::Cleared:
      handStatus(std::string());
      break;
    case Effect::None:
      break;
  }
  if (last == 4 && r == 1 && window_.reloadLists)
    context_.HandOver([reload = window_.reloadLists](PluginContext&) { reload(); });
  lastKeepAliveResult_ = r;
}

void GOnlineUserPoll::handStatus(std::string text) {
  context_.HandOver([status = window_.status, text = std::move(text)](PluginContext&) { status(text); });
}

void GOnlineUserPoll::onSessionEnded(bool accountRemoved) {
  running_ = false;
  context_.HandOver(
      [sessionEnded = window_.sessionEnded, accountRemoved](PluginContext&) { sessionEnded(accountRemoved); });
}

void GOnlineUserPoll::onConnectionLost() {
  running_ = false;
  context_.HandOver([connectionLost = window_.connectionLost](PluginContext&) { connectionLost(); });
}
