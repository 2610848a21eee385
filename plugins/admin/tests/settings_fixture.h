#pragma once
// The real hub of a throw-away tree with "admin" logged in from this address, a client context that
// holds that session, the operation-log writer on the hub's database, and the recorder of message
// boxes that the forms' tests answer.
#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "plugins/host/standalone_context.h"
#include "platform/datavault/datavault.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/pluginhub.h"

using namespace qarv::admin;

namespace admin_test {

// Message boxes answered in place of a person: each answer in turn (then the first button).
class Boxes {
 public:
  Boxes();
  ~Boxes();
  void answer(std::deque<int> answers) { answers_ = std::move(answers); }
  const std::vector<QString>& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  std::vector<QString> texts_;
  std::deque<int> answers_;
  vcl::MessageBoxHook old_;
};

// The language text `id`, as the forms show it.
QString Text(unsigned id);

class SettingsHub : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Logs `login` in from this address with the given listen port; the session's values.
  LoginSession logIn(const std::string& login, const std::string& password, int listenPort);
  // Fills `ctx` with the session of "admin" and the rights it holds.
  void useAdminSession(StandaloneContext& ctx);
  // An operator whose password is stored Base64-encoded (algorithm 1), with the rights given.
  void addOperator(const std::string& login, const std::string& password, const std::vector<std::string>& rights);
  // A row through the modules' own log writer; its id.
  int writeLog(const std::string& op, const std::string& ip, int module, long long time, const std::string& desc,
               int result, const std::string& reason = "");

  qarv::test::PluginHub hub{"adminset", "Hub-Admin-Set-1"};
  LoginSession admin;
  DbPool* pool = nullptr;
};

// Runs the event loop, calling `step` every 20 ms until it returns true or 10 s have passed.
bool drive(const std::function<bool()>& step);

}  // namespace admin_test
