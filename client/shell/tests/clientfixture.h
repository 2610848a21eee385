#pragma once
// The client's main window in the test process, offscreen, in front of a real hub with its
// modules and test database: the window is made as the client makes it, the session block is
// filled by a real login as the login form fills it, and message boxes are answered by the test.
#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/Mainfrm.h"
#include "platform/vcl/messagebox.h"
#include "tests/support/runninghub.h"

namespace clienttest {

inline constexpr char kAdminPassword[] = "Client-Test-42";

QApplication& app();
// Runs the event loop until the condition holds or the time is up; true when it held.
bool processUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for a while.
void processFor(int ms);

struct BoxSeen {
  std::string text;
  unsigned type;
};

class ClientFixture {
 public:
  // `databaseProxy`: the hub reaches its database through a proxy the test can cut.
  explicit ClientFixture(bool databaseProxy = false);
  ~ClientFixture();

  // conf/client.ini of the window's tree: [LISTEN] from `minPort` to `maxPort` on 127.0.0.1.
  void writeClientIni(int minPort, int maxPort);
  // A main window as the program constructs it (listener open, not logged in).
  TMainForm& makeWindow();
  // Logs "admin" in over `hubPort` (the hub's unless given) as the login form does; 1 on success.
  int logIn(int hubPort = 0);
  // Logs `name` in as the login form does, the key text of the reply kept; 1 on success.
  int logInAs(const std::string& name, const std::string& password, int hubPort = 0);
  // Adds an operator through the admin request (acting as "admin") with `algorithm` and, for
  // algorithm 0, `keyText`; its rights are exactly `rights`. The new operator's id, 0 on failure.
  int addOperator(const std::string& name, const std::string& password, int algorithm,
                  const std::vector<std::string>& rights, const std::string& keyText = "");
  // The start-up after the login (system parameters, loading, session start).
  bool finishStartup();
  // A window logged in over `hubPort` and started, with the keep-alive every `seconds`.
  bool startSession(int hubPort, int seconds);
  // A window logged in as `name` and started.
  bool startSessionAs(const std::string& name, const std::string& password);
  // Inserts a device row straight into the inventory.
  void addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name, int status = 0,
                    const std::string& longText = "");

  qarv::test::RunningHub hub;
  std::unique_ptr<TMainForm> form;
  std::vector<BoxSeen> boxes;
  // The answer the test gives to every box.
  int boxAnswer = vcl::IDOK;

 private:
  std::string oldDir_;
};

}  // namespace clienttest
