#pragma once
// The client context: the operator's session, the hub address, the push listener's settings,
// the device and group maps and the device list's state, shared by the client and every
// plug-in. The main window is the context; plug-ins reach the client only through this class
// (its members and accessors), never through the client's widgets.
//
// Easy to get wrong: the members belong to the GUI thread. Another thread builds its change in
// a value of its own and hands it over (HandOver / HandOverAndWait); it reads only the members
// that never change after the login and the four atomic ints.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"
#include "plugins/host/device_records.h"
#include "plugins/host/rights.h"

class QTreeWidgetItem;
class QWidget;

// A node of the group tree.
using TTreeNode = QTreeWidgetItem;

class PluginContext {
 public:
  // The 37 data members, in this order.
  int sortColumn = 0;
  std::int16_t sortCode = 0;
  std::array<std::uint8_t, 10> sortAscending{};
  int currentPage = 1;
  int rowCount = 1;
  int pageCount = 1;
  int pageSize = 0;
  std::map<int, TTreeNode*> viewGroups;
  std::uint32_t onlineSeconds = 0;
  std::atomic<int> connectionLost{0};
  // Session block (with hubPort, operatorId, passwordAlgorithm). loginName, hubHost and hubPort
  // do not change after the login; any thread may read them.
  std::string loginName;
  std::string loginPassword;  // in memory only: never logged, shown or written to a file
  std::string hubHost;
  std::string loginTime;
  // Listener block. listenPort does not change after the main window is constructed.
  std::string listenAddress;
  int listenFamily = 0;  // 1 IPv4, 2 IPv6
  int listenPort = 0;    // 0 when no port could be opened
  int listenMinPort = 0;
  int listenMaxPort = 0;
  int maxConnection = 0;
  int hubPort = 0;
  std::atomic<int> operatorId{0};          // 0 before a login, -1 after three refused logins
  std::atomic<int> passwordAlgorithm{-1};  // -1 none, 0 encrypt, 1 Base64, 2 MD5 upper-case hex
  int selectedGroup = -1;                  // -2 all devices, -1 none
  std::atomic<int> keepAliveSeconds{1};
  int idleLockMinutes = 1;
  std::string groupPathText;
  std::map<std::string, DeviceData> devices;  // by device key (MakeDeviceKey)
  std::map<TTreeNode*, DeviceGroupData> groupsByNode;
  std::map<int, TTreeNode*> nodesByGroup;
  std::string deployTemplateName;
  std::map<int, std::vector<std::string>> defaultRights;  // by operator-group authority type
  TRightsTable accessTable;
  std::map<std::string, std::string> helpIndex;  // form key to help topic
  std::vector<std::string> rightIds;
  std::vector<RpcOperatorData> pendingRpcOperations;
  std::vector<std::string> selectedDeviceKeys;  // the keys a batch command works on

  // The device keys of the rows selected in the main window's device list, in list order.
  // GUI thread.
  virtual std::vector<std::string> SelectedListDeviceKeys() const = 0;
  // The language flag: true when Chinese is chosen (help files, login picture).
  virtual bool IsChinese() const = 0;
  // The window that owns the plug-ins' forms (null when there is none).
  virtual QWidget* OwnerWindow() const = 0;
  // Asks the main window to rebuild its device list after a change of `devices` (message
  // 1124, wParam 0, lParam 0). Any thread; returns at once.
  virtual void NotifyDevicesChanged() = 0;
  // Brings a device group that an operator added, changed or deleted (kGroupAdded..) into the group
  // tree and the device list. GUI thread. Only the main window has a tree; others ignore it.
  virtual void ApplyGroupChange(int change, const DeviceGroupData& group) {
    (void)change;
    (void)group;
  }
  // Hands a change over to the GUI thread, which applies the hand-overs in the order they came.
  // Returns at once; a hand-over that arrives after the window is gone is dropped.
  virtual void HandOver(std::function<void(PluginContext&)> change) = 0;
  // The same, but waits until the change was applied; false when it was dropped. Never call it
  // on the GUI thread.
  virtual bool HandOverAndWait(std::function<void(PluginContext&)> change) = 0;

  // Shows one outcome box after the other. A box shown while another waits for its answer (a push
  // handed over during its loop) would cover it and be read first: it waits and opens when the
  // open one is answered, in the order they came. `box` runs the box; GUI thread.
  void ShowInTurn(std::function<void()> box) {
    boxesInTurn_.push_back(std::move(box));
    if (boxOpen_) return;
    boxOpen_ = true;
    while (!boxesInTurn_.empty()) {
      std::function<void()> next = std::move(boxesInTurn_.front());
      boxesInTurn_.pop_front();
      next();
    }
    boxOpen_ = false;
  }

  // True when a login was made.
  bool LoggedIn() const { return operatorId.load() != 0 && passwordAlgorithm.load() != -1; }
  // Held by every pass over `devices` that is not on the GUI thread's own change path (the
  // device cache and its workers), and by every change of it.
  std::recursive_mutex& DevicesLock() { return devicesLock_; }
  // The key text that the login reply carries with password algorithm 0, kept for unlocking.
  // In memory only, like loginPassword. GUI thread.
  const std::string& LoginKeyText() const { return loginKeyText_; }
  void SetLoginKeyText(std::string keyText) { loginKeyText_ = std::move(keyText); }

  // The moment of the login, seconds since 1970 (0 before one): loginTime is written from it again
  // when the language changes. GUI thread.
  long long LoginMoment() const { return loginMoment_; }
  void SetLoginMoment(long long seconds) { loginMoment_ = seconds; }

  // The session's secret from the login reply: it opens every connection to the hub, and every push
  // must bring the value derived from it. In memory only, like loginPassword; any thread.
  std::string SessionSecret() const {
    std::lock_guard lock(sessionMutex_);
    return sessionSecret_;
  }
  void SetSessionSecret(std::string secret) {
    std::string push = toolbelt::pushSecretOf(secret);
    std::lock_guard lock(sessionMutex_);
    sessionSecret_ = std::move(secret);
    if (push != pushSecret_) {
      previousPushSecret_ = std::move(pushSecret_);
      sessionSwitchMs_ = toolbelt::steadyMs();
    }
    pushSecret_ = std::move(push);
  }
  // What the pushes of the session before the last login opened with, and how long ago (steady ms)
  // that login was: the servers try a push again for some seconds, so pushes made for the session a
  // restart ended still come after the client logged in anew. Any thread.
  std::string PreviousPushSecret(int64_t* sinceMs = nullptr) const {
    std::lock_guard lock(sessionMutex_);
    if (sinceMs) *sinceMs = toolbelt::steadyMs() - sessionSwitchMs_;
    return previousPushSecret_;
  }
  // What the session's pushes open with (derived from the secret, as the server keeps it); any thread.
  std::string PushSecret() const {
    std::lock_guard lock(sessionMutex_);
    return pushSecret_;
  }
  // Sets loginPassword (GUI thread) and the copy that the keep-alive thread's re-login sends.
  void SetLoginPassword(std::string credential) {
    loginPassword = credential;
    std::lock_guard lock(sessionMutex_);
    reloginCredential_ = std::move(credential);
  }
  // The credential a re-login sends: the last one SetLoginPassword stored. Any thread.
  std::string ReloginCredential() const {
    std::lock_guard lock(sessionMutex_);
    return reloginCredential_;
  }

  // Stores what a read of the operator's rights (`rightIds`) or of the authority types' defaults
  // (`defaultRights`) gave. A failed read (`read` false: the hub unreachable or refusing) keeps what
  // is held when it was read for this login's operator at this hub, and leaves nothing otherwise:
  // a passing failure does not take the operator's rights away, and no login ever works with the
  // rights of the operator before. GUI thread.
  void StoreRightIds(bool read, std::vector<std::string> ids) {
    storeRead(read, rightIds, std::move(ids), rightIdsOwner_);
  }
  void StoreDefaultRights(bool read, std::map<int, std::vector<std::string>> defaults) {
    storeRead(read, defaultRights, std::move(defaults), defaultRightsOwner_);
  }

 protected:
  PluginContext() = default;
  virtual ~PluginContext() = default;
  PluginContext(const PluginContext&) = delete;
  PluginContext& operator=(const PluginContext&) = delete;

 private:
  // Whose the session's data is: the operator and the hub of the login.
  std::string sessionOwner() const { return loginName + '\n' + hubHost + '\n' + std::to_string(hubPort); }
  template <typename T>
  void storeRead(bool read, T& held, T value, std::string& owner) {
    const std::string current = sessionOwner();
    if (read) {
      held = std::move(value);
      owner = current;
    } else if (owner != current) {
      held = T();
      owner.clear();
    }
  }

  std::recursive_mutex devicesLock_;
  std::string loginKeyText_;
  long long loginMoment_ = 0;
  mutable std::mutex sessionMutex_;
  std::string sessionSecret_;
  std::string pushSecret_;
  std::string previousPushSecret_;
  int64_t sessionSwitchMs_ = 0;
  std::string reloginCredential_;
  std::deque<std::function<void()>> boxesInTurn_;
  bool boxOpen_ = false;
  std::string rightIdsOwner_;
  std::string defaultRightsOwner_;
};
