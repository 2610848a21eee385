#pragma once
// The real client programs of the installation on the end-to-end stage: each offscreen, worked
// through the driver preloaded into it, logged in through its login form against the real hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/clientdriver/driver_remote.h"
#include "tests/e2e/road_stage.h"

namespace e2e {

constexpr int kClientMs = 30000;
constexpr int kPushMs = 20000;

// The cells of a row or window record of the driver (tab-separated).
inline std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = row.find('\t', from)) != std::string::npos; from = at + 1) out.push_back(row.substr(from, at - from));
  out.push_back(row.substr(from));
  return out;
}

class ClientStage : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    listenPort = qarv::test::freeTcpPort();
    tree.writeIni("conf/client.ini", {{"MAIN/LanguageID", "1033"},
                                      {"LISTEN/ListenAF", "TCPIPv4"},
                                      {"LISTEN/ListenAddr", "127.0.0.1"},
                                      {"LISTEN/ListenMinPort", std::to_string(listenPort)},
                                      {"LISTEN/ListenMaxPort", std::to_string(listenPort + 40)},
                                      {"LISTEN/MaxConnection", "10"}});
    tree.writeIni("conf/login.ini", {{"LoginAmount/Count", "1"},
                                     {"LoginName1/Name", "admin"},
                                     {"LoginNameID/ID", "1"},
                                     {"SrvAmount/Count", "1"},
                                     {"Server1/Name", "e2e-hub"},
                                     {"Server1/IP", "127.0.0.1"},
                                     {"Server1/Port", std::to_string(hubPort)},
                                     {"ServerID/ID", "1"}});
    for (const char* folder : {"images", "datamodel", "help"})
      std::filesystem::copy(qarv::test::root() + "/" + folder, tree.path(folder),
                            std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(qarv::test::root() + "/conf/new_stat_item.xml", tree.path("conf/new_stat_item.xml"));
  }

  // The client program of the tree with the driver in it, answering on `socket` (a name under run/).
  void startClient(qarv::test::RunningProgram& program, qarv::test::ClientDriver& remote, const std::string& socket) {
    const std::string path = tree.path("run/" + socket);
    setenv("QARV_CLIENTDRIVER_SOCKET", path.c_str(), 1);
    setenv("LD_PRELOAD", qarv::test::clientDriverLibrary(), 1);
    const bool started = program.start(tree, "client");
    unsetenv("LD_PRELOAD");
    unsetenv("QARV_CLIENTDRIVER_SOCKET");
    ASSERT_TRUE(started);
    ASSERT_TRUE(remote.connect(path, kClientMs)) << "the client opened no driver socket";
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  // In the open deploy task list of the client behind `remote`, reloaded until the row of task `name`
  // shows `status`: its cells (those last seen when it never does).
  static std::vector<std::string> taskRowWhen(qarv::test::ClientDriver& remote, const std::string& name,
                                              const std::string& status) {
    std::vector<std::string> row;
    waitFor([&] {
      row.clear();
      // The reload's request may still be out when the click returns, and the list keeps its rows
      // meanwhile: the rows are read once it is in.
      if (!remote.run({"actions"})) return false;
      const std::string before = remote.last();
      if (!remote.run({"click", "btnRefresh"})) return false;
      remote.waitFor({"actions"}, [&](const std::string& now) { return now == before; }, 10000);
      remote.waitFor({"rows", "ListView1"}, [&](const std::string&) {
        for (const std::string& r : remote.records())
          if (cells(r).size() > 7 && cells(r)[1] == name) row = cells(r);
        return !row.empty();
      }, 5000);
      return !row.empty() && row[0] == status;
    }, kPushMs);
    return row;
  }

  // Logs `login` in through the login form of the client behind `remote`; the main window follows.
  static void logInThroughForm(qarv::test::ClientDriver& remote, const std::string& login,
                               const std::string& password) {
    ASSERT_TRUE(remote.waitFor({"window"}, [](const std::string& w) { return cells(w).at(1) == "UserLoginForm"; },
                               kClientMs)) << remote.last();
    ASSERT_TRUE(remote.run({"type", "cbLoginName", login})) << remote.last();
    ASSERT_TRUE(remote.run({"choose", "cbServerName", "e2e-hub"})) << remote.last();
    ASSERT_TRUE(remote.run({"type", "edtPassword", password})) << remote.last();
    ASSERT_TRUE(remote.run({"click", "btnLogin"})) << remote.last();
    ASSERT_TRUE(remote.waitFor({"window"}, [](const std::string& w) { return cells(w).at(1) == "MainForm"; },
                               kClientMs)) << remote.last();
  }

  // The client of `program`, started on `socket` and logged in as admin through its form; the boxes
  // of the start read.
  void startAsAdmin(qarv::test::RunningProgram& program, qarv::test::ClientDriver& remote,
                    const std::string& socket) {
    ASSERT_NO_FATAL_FAILURE(startClient(program, remote, socket));
    ASSERT_NO_FATAL_FAILURE(logInThroughForm(remote, "admin", kAdminPassword));
    boxes(remote);
  }
  // Closes the client behind `remote` as its operator does (the question answered Yes); it ends with 0.
  static void closeClient(qarv::test::RunningProgram& program, qarv::test::ClientDriver& remote) {
    ASSERT_TRUE(remote.run({"answer", "6"}));
    ASSERT_TRUE(remote.run({"close"})) << remote.last();
    EXPECT_EQ(program.waitExit(kClientMs), 0);
  }

  // Whether the current window of the client behind `remote` is `objectName` (or becomes it).
  static bool windowIs(qarv::test::ClientDriver& remote, const std::string& objectName, int ms = kClientMs) {
    return remote.waitFor({"window"}, [&](const std::string& w) { return cells(w).at(1) == objectName; }, ms);
  }
  static bool windowClassIs(qarv::test::ClientDriver& remote, const std::string& className, int ms = kClientMs) {
    return remote.waitFor({"window"}, [&](const std::string& w) { return cells(w).at(0) == className; }, ms);
  }
  static std::string window(qarv::test::ClientDriver& remote) { return remote.run({"window"}) ? remote.last() : ""; }
  // The boxes shown since the last call, each "caption<TAB>text".
  static std::string boxes(qarv::test::ClientDriver& remote) { return remote.run({"boxes"}) ? remote.last() : ""; }

  // The rows of a list or tree of the client behind `remote` (a child row starts with ">" per level).
  static std::vector<std::string> rows(qarv::test::ClientDriver& remote, const std::string& control) {
    if (!remote.run({"rows", control})) return {"rows: " + remote.last()};
    return remote.records();
  }
  // The device list's rows while `group` is chosen in the tree.
  static std::vector<std::string> listRows(qarv::test::ClientDriver& remote, const std::string& group) {
    if (!remote.run({"choose", "tvControl", group})) return {"choose: " + remote.last()};
    std::vector<std::string> out;
    for (const std::string& r : rows(remote, "lvInformation"))
      if (!r.empty() && !cells(r)[0].empty()) out.push_back(r);
    return out;
  }

  int listenPort = 0;
};

}  // namespace e2e
