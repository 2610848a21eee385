// A template day in the real client against the real server: a template made in the content editor,
// a line without an operation refused by the editor and by the add dialog, the template reopened and
// stored again unchanged byte for byte, and a second instance of a table's parameter added to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;

constexpr char kName[] = "WLAN-DAY";
constexpr char kMade[] =
    "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop Wi-Fi;";

class TemplateDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }

  void startDay() {
    startClient(client, driver, "template-day.sock");
    logInThroughForm(driver, "admin", kAdminPassword);
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "mmConfigurateTemplateLibraryItem"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "ConfigTemplateLibraryForm")) << window(driver);
  }

  // The text of the last box shown since the last look; empty when none was.
  std::string lastBox() {
    if (!driver.run({"boxes"}) || driver.records().empty()) return {};
    const std::vector<std::string> box = cells(driver.records().back());
    return box.size() >= 2 ? box[1] : std::string();
  }
  // The text of the box that an action shows, once it is there.
  std::string awaitedBox() {
    std::string text;
    driver.waitFor({"boxes"}, [&](const std::string&) {
      if (driver.records().empty() || driver.records().back().empty()) return false;
      const std::vector<std::string> box = cells(driver.records().back());
      text = box.size() >= 2 ? box[1] : box[0];
      return true;
    }, kClientMs);
    return text;
  }

  // The stored file of the template, as the provisioning module keeps it.
  std::string storedContent(const std::string& name) {
    std::string dir = db.scalar("SELECT TEMPLATEDIR FROM t_device_tempalte WHERE NAME = '" + name + "'");
    if (dir.empty()) return "(no template " + name + ")";
    for (char& c : dir)
      if (c == '|') c = '/';
    return tree.readFile(dir.rfind("../", 0) == 0 ? dir.substr(3) : dir);
  }

  // The node of the editor's tree whose caption ends with `end`.
  std::string node(const std::string& end) {
    std::string found;
    for (const std::string& r : rows(driver, "tvNode")) {
      const std::string caption = r.substr(r.find_first_not_of('>'));
      if (caption.size() >= end.size() && caption.compare(caption.size() - end.size(), end.size(), end) == 0)
        found = caption;
    }
    return found;
  }

  // The rows of the editor's parameter list once a click has filled it.
  std::vector<std::string> listedRows(size_t atLeast) {
    std::vector<std::string> listed;
    driver.waitFor({"rows", "ListView1"}, [&](const std::string&) {
      listed = driver.records();
      return listed.size() >= atLeast;
    }, kClientMs);
    return listed;
  }

  // Library, Modify of the template, Edit: the editor on its content.
  void reopen(const std::string& name) {
    ASSERT_TRUE(driver.run({"click", "ListView1", name})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver) << " " << boxes(driver);
    ASSERT_TRUE(driver.run({"click", "btnEdit"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "CfgTemplateContentForm")) << window(driver) << " " << boxes(driver);
  }

  // Finish in the editor, then OK in the add dialog: back in the library with the template saved.
  void finishAndSave() {
    ASSERT_TRUE(driver.run({"click", "btnFinish"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver) << " " << boxes(driver);
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "ConfigTemplateLibraryForm")) << window(driver) << " " << boxes(driver);
    EXPECT_EQ(lastBox(), "The operation succeeded.") << "the save is reported once it is done";
  }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

TEST_F(TemplateDay, ATemplateIsMadeReopenedUnchangedAndGivenASecondInstance) {
  ASSERT_NO_FATAL_FAILURE(startDay());

  // The add dialog refuses a typed line that names no operation, and stores nothing.
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtName", "TYPED-DAY"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "memContent", ":SSID:string:Shop-WiFi;"})) << driver.last();
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  const std::string refused = awaitedBox();
  EXPECT_NE(refused.find("A content line names no operation"), std::string::npos) << refused;
  ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_tempalte WHERE NAME = 'TYPED-DAY'"), "0");
  ASSERT_TRUE(driver.run({"click", "btnCancel"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "ConfigTemplateLibraryForm")) << window(driver);

  // Made in the editor: the SSID of the first wireless network, ticked before any operation.
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtName", kName})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnEdit"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "CfgTemplateContentForm")) << window(driver);
  ASSERT_TRUE(driver.run({"choose", "cbChoice", "TR-098"})) << driver.last();
  const std::string ssid = node("WLANConfiguration.{i}.");
  ASSERT_FALSE(ssid.empty()) << driver.last();
  ASSERT_TRUE(driver.run({"click", "tvNode", ssid})) << driver.last();
  ASSERT_GT(listedRows(2).size(), 1u) << driver.last();
  ASSERT_TRUE(driver.run({"click", "ListView1", "SSID"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtInstanceValue", "1;1"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtSetValue", "Shop Wi-Fi"})) << driver.last();
  ASSERT_TRUE(driver.run({"tick", "ListView1", "1", "SSID"})) << driver.last();
  ASSERT_TRUE(driver.run({"checks", "ListView1"}));
  EXPECT_NE(driver.last().find('1'), std::string::npos) << "the typed values went in with the tick: " << lastBox();
  ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
  ASSERT_EQ(rows(driver, "ListView2").size(), 1u) << driver.last();
  // Finish without an operation is refused with its own word, and the editor stays.
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "btnFinish"})) << driver.last();
  EXPECT_NE(awaitedBox().find("Please choose the operation of the template lines"), std::string::npos);
  ASSERT_TRUE(windowIs(driver, "CfgTemplateContentForm")) << window(driver);
  ASSERT_TRUE(driver.run({"click", "btnPrevious"})) << driver.last();
  ASSERT_TRUE(driver.run({"choose", "combOperator", "SetParameterValues"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
  ASSERT_NO_FATAL_FAILURE(finishAndSave());
  EXPECT_EQ(storedContent(kName), kMade);

  // Reopened: its own model, operation and row; Next and Finish change nothing, byte for byte.
  ASSERT_NO_FATAL_FAILURE(reopen(kName));
  ASSERT_TRUE(driver.run({"text", "cbChoice"}));
  EXPECT_EQ(driver.last(), "TR-098");
  ASSERT_TRUE(driver.run({"text", "combOperator"}));
  EXPECT_EQ(driver.last(), "SetParameterValues");
  ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
  const std::vector<std::string> chosen = rows(driver, "ListView2");
  ASSERT_EQ(chosen.size(), 1u) << driver.last();
  const std::vector<std::string> row = cells(chosen[0]);
  ASSERT_GE(row.size(), 6u) << chosen[0];
  EXPECT_EQ(row[1], "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.");
  EXPECT_EQ(row[2], "1;1;");
  EXPECT_EQ(row[3], "SSID");
  EXPECT_EQ(row[4], "Shop Wi-Fi");
  EXPECT_EQ(row[5], "string");
  ASSERT_NO_FATAL_FAILURE(finishAndSave());
  EXPECT_EQ(storedContent(kName), kMade);

  // A second instance of the table's parameter, from the data-model row above the template's row.
  ASSERT_NO_FATAL_FAILURE(reopen(kName));
  const std::string parameter = node("SSID");
  ASSERT_FALSE(parameter.empty()) << driver.last();
  ASSERT_TRUE(driver.run({"click", "tvNode", parameter})) << driver.last();
  const std::vector<std::string> listed = listedRows(2);
  ASSERT_EQ(listed.size(), 2u) << driver.last();
  EXPECT_EQ(cells(listed[0]).at(1), "") << "the data-model row first: " << listed[0];
  EXPECT_EQ(cells(listed[1]).at(1), "1;1;") << listed[1];
  ASSERT_TRUE(driver.run({"checks", "ListView1"}));
  EXPECT_EQ(driver.records(), (std::vector<std::string>{"0", "1"})) << "only the template's row is ticked";
  // The clicked parameter's row is selected: the values typed go to it without a further click.
  ASSERT_TRUE(driver.run({"type", "edtInstanceValue", "1;2"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtSetValue", "Guest"})) << driver.last();
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(driver.waitFor({"rows", "ListView1"}, [&](const std::string&) {
    const std::vector<std::string> now = driver.records();
    return !now.empty() && cells(now[0]).size() > 3 && cells(now[0])[1] == "1;2;" && cells(now[0])[3] == "Guest";
  }, kClientMs)) << "Modify put the values into the selected row: " << driver.last() << " " << lastBox();
  ASSERT_TRUE(driver.run({"tick", "ListView1", "1", "SSID"})) << driver.last();
  EXPECT_EQ(lastBox(), "") << "nothing refused";
  ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
  ASSERT_EQ(rows(driver, "ListView2").size(), 2u) << driver.last();
  ASSERT_NO_FATAL_FAILURE(finishAndSave());
  EXPECT_EQ(storedContent(kName), std::string(kMade) +
                                      "\r\nInternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\n"
                                      "SetParameterValues:SSID:string:Guest;");
  EXPECT_TRUE(client.alive());
}

}  // namespace
}  // namespace e2e
