#include "client/shell/onlineuserpoll.h"

#include <chrono>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "client/shell/Mainfrm.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/host/hub_session.h"

using namespace qarv::admin;

namespace {

GOnlineUserPoll* gInstance = nullptr;

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

GOnlineUserPoll::GOnlineUserPoll(TMainForm& form)
    : form_(form), operatorId_(form.operatorId.load()) {
  thread_ = std::thread([this] { heartbeatThreadProc(); });
}

GOnlineUserPoll::~GOnlineUserPoll() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

GOnlineUserPoll* GOnlineUserPoll::getInstance(TMainForm& form) {
  if (!gInstance) gInstance = new GOnlineUserPoll(form);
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
  while (running_) {
    const long long t0 = nowSeconds();
    heartbeatStep();
    // An interval below one second is taken as one second.
    while (running_ && form_.onlineTimerEnabled() &&
           nowSeconds() - t0 < std::max(1, form_.keepAliveSeconds.load())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void GOnlineUserPoll::heartbeatStep() {
  const int last = lastKeepAliveResult_;
  int r = keepAliveRequest(form_.hubHost, form_.hubPort, operatorId_);
  if (r == kSessionEnded) {
    onSessionEnded();
    lastKeepAliveResult_ = r;
    return;
  }
  if (r != 1 && last == 4 && running_) {
    LoginSession session;
    // The credential of the current password: a password changed since the login counts.
    r = loginRequest(form_.hubHost, form_.hubPort, form_.loginName, form_.ReloginCredential(), form_.listenPort,
                     session);
    if (r == 1) {
      operatorId_ = session.operatorId;
      // The new session's secret opens the next requests at once, also those of this thread.
      qarv::plugin::SetHubSessionSecret(&form_, session.secret);
      // Rights an administrator changed meanwhile count from this login on.
      std::vector<std::string> ids;
      const bool rightsRead = queryOperatorAuthRequest(form_.hubHost, form_.hubPort, form_.loginName, ids) == 1;
      TMainForm& form = form_;
      form.HandOver([&form, session, rightsRead, ids = std::move(ids)](PluginContext&) {
        form.takeRelogRights(rightsRead, ids);
        form.operatorId = session.operatorId;
        form.passwordAlgorithm = session.passwordAlgorithm;
        form.SetLoginKeyText(session.keyText);
        form.onlineSeconds = 0;
        StampLoginTime(form);
        form.setPanelText(0, QString());
        form.setPanelText(2, QString::fromStdString(LoadLangString(30102) + form.loginTime));
        form.StatusBar1->repaint();
      });
    }
  }
  if (r == 0 && last == 1) {
    onConnectionLost();
  } else if (r == 4 && last != 4) {
    form_.HandOver([&form = form_, text = LoadLangString(36612)](PluginContext&) {
      form.setPanelText(0, QString::fromStdString(text));
      form.StatusBar1->repaint();
    });
  } else if (r == 1 && last != 1) {
    form_.HandOver([&form = form_](PluginContext&) {
      form.setPanelText(0, QString());
      form.StatusBar1->repaint();
    });
  }
  lastKeepAliveResult_ = r;
}

void GOnlineUserPoll::onSessionEnded() {
  running_ = false;
  TMainForm& form = form_;
  form.HandOver([&form](PluginContext&) { form.SessionEndedByAdministrator(); });
}

void GOnlineUserPoll::onConnectionLost() {
  running_ = false;
  TMainForm& form = form_;
  form.HandOver([&form](PluginContext&) {
    form.setOnlineTimerEnabled(false);
    vcl::MessageBox(&form, QString::fromStdString(LoadLangString(36613)), QString::fromStdString(LoadLangString(1)),
                    vcl::MB_OK);
    form.connectionLost = 1;
    form.HandOver([&form](PluginContext&) { form.close(); });
  });
}
