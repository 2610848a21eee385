// The configuration template forms against the real hub, provisioning and administration modules
// with a private database, driven through their controls on the offscreen platform: what the
// operator is told, what the module stores and which files are left behind. The forms run in
// the hub's own installation tree, as a client installed beside the server does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/Cfgtemplatecontentfrm.h"
#include "plugins/provision/Configtemplatelibraryfrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Templatefrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/content_forms.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/template_requests.h"
#include "plugins/common/value_rules.h"
#include "plugins/provision/template_rules.h"
#include "plugins/provision/tests/form_driving.h"
#include "plugins/provision/tests/provision_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace provision_test {
namespace {

namespace fs = std::filesystem;

// Every box the forms show, answered with Yes or OK.
struct Boxes {
  Boxes() {
    previous = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
      texts.push_back(call.text.toStdString());
      return (call.type & 0xf) == vcl::MB_YESNO ? vcl::IDYES : vcl::IDOK;
    });
  }
  ~Boxes() { vcl::SetMessageBoxHook(previous); }
  bool shown(unsigned id) const {
    const std::string text = LoadLangString(id);
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  std::string last() const { return texts.empty() ? "" : texts.back(); }
  std::vector<std::string> texts;
  vcl::MessageBoxHook previous;
};

// Runs `act` once `ready` holds, from the event loop of a modal showing.
void whenReady(std::function<bool()> ready, std::function<void()> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
    if (!ready()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start(20);
}

const char* kAllRights[] = {"CFG_TEMP_ADD", "CFG_TEMP_MOD", "CFG_TEMP_DEL", "CFG_TEMP_EX", "CFG_TEMP_DP",
                            "CFG_TEMP_FRESH"};

class TemplateForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vcltest::app();
    hub = new ProvisionHub;
    auto& tree = hub->tree();
    fs::create_directory_symlink(qarv::test::root() + "/datamodel", tree.path("datamodel"));
    for (const auto& entry : fs::directory_iterator(qarv::test::root() + "/configtemplate"))
      if (entry.path().extension() == ".ini")
        fs::copy_file(entry.path(), tree.path("configtemplate/" + entry.path().filename().string()));
    ASSERT_EQ(chdir(tree.path("bin").c_str()), 0);
    // The test program lies outside the tree: the forms find the tree's folders through this.
    setenv("QARV_INSTALL_ROOT", tree.dir().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete hub;
    hub = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(hub->logIn(kOperator, hub->adminPassword()), 1);
    hub->db().exec("DELETE FROM t_device_tempalte");
    for (const auto& entry : fs::directory_iterator(hub->tree().path("configtemplate")))
      if (entry.path().extension() == ".cfg") fs::remove(entry.path());
    context.hubHost = kHubHost;
    context.hubPort = hub->port();
    context.loginName = kOperator;
    context.rightIds.assign(std::begin(kAllRights), std::end(kAllRights));
    GTemplateDeque::releaseInstance();
  }
  void TearDown() override { GTemplateDeque::releaseInstance(); }

  // Templates added through the module in this order.
  void addTemplates(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      DevTemplateData t;
      t.name = name;
      t.description = "Lab gateways";
      ASSERT_EQ(addConfigTemplateRequest(kHubHost, hub->hubPort(), kOperator, t), 1) << name;
    }
  }
  std::string scalar(const std::string& sql) { return hub->db().scalar(sql); }
  std::vector<std::string> tmpFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hub->tree().path("tmp")))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // The add dialog with its inputs, OK pressed; what the operator was told last.
  std::string save(TAddProvisionTemplateForm& form, const std::string& name, int type, const std::string& content) {
    Boxes boxes;
    form.edtName->setText(QString::fromStdString(name));
    form.combType->setCurrentIndex(type);
    form.setContentText(content);
    form.btnOk->click();
    return boxes.last();
  }

  static ProvisionHub* hub;
  StandaloneContext context;
};
ProvisionHub* TemplateForms::hub = nullptr;

const std::string kWlan = "InternetGatewayDevice.LANDevice.1.\r\nSetParameterValues:Enable:boolean:1;";

TEST_F(TemplateForms, LibraryPagesThroughWhatTheModuleHolds) {
  struct Case {
    int templates;
    const char* total;
    const char* pages;
    bool forward;
    int lastPageRows;
  } cases[] = {
      {6, "6", "/1", false, 6},
      {16, "16", "/2", true, 1},
      {0, "0", "/1", false, 0},  // one empty page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templates);
    hub->db().exec("DELETE FROM t_device_tempalte");
    std::vector<std::string> names;
    for (int i = 0; i < c.templates; ++i) names.push_back("lab-" + std::to_string(i));
    addTemplates(names);
    GTemplateDeque::releaseInstance();
    TConfigTemplateLibraryForm library(nullptr, &context);
    EXPECT_EQ(library.lblSum->text().toStdString(), c.total);
    EXPECT_EQ(library.lblSumPage->text().toStdString(), c.pages);
    EXPECT_FALSE(library.btnHome->isEnabled());
    EXPECT_FALSE(library.btnPrior->isEnabled());
    EXPECT_EQ(library.btnNext->isEnabled(), c.forward);
    EXPECT_EQ(library.btnEnd->isEnabled(), c.forward);
    if (c.forward) library.btnEnd->click();
    EXPECT_EQ(library.rowCount(), c.lastPageRows);
    if (c.forward) {
      EXPECT_TRUE(library.btnPrior->isEnabled());
      EXPECT_FALSE(library.btnNext->isEnabled());
      EXPECT_EQ(library.ListView1Data(0, 0).toStdString(), "lab-15");
    }
  }
}

// A Refresh while the server is stopped, or while it takes the request and never answers, keeps the
// templates the library showed and says why; the next Refresh with the server back reads them anew.
TEST_F(TemplateForms, ARefreshThatCannotReadTheListKeepsItAndSaysWhy) {
  addTemplates({"lab-a", "lab-b", "lab-c"});
  GTemplateDeque::releaseInstance();
  TConfigTemplateLibraryForm library(nullptr, &context);
  ASSERT_EQ(library.rowCount(), 3);
  const int hubPort = library.hubPort;
  qarv::test::ClosedTcpPort stopped;
  qarv::test::SilentTcpPort hanging;
  struct Case {
    const char* server;
    int port;
    unsigned said;
  };
  const Case cases[] = {
      {"stopped", stopped.port(), 63560},
      {"taking the request without an answer", hanging.port(), 63561},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Boxes boxes;
    library.hubPort = c.port;
    library.btnRefreshClick();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(c.said)});
    EXPECT_EQ(library.rowCount(), 3);
    EXPECT_EQ(library.lblSum->text().toStdString(), "3");
    EXPECT_EQ(library.ListView1Data(0, 0).toStdString().substr(0, 4), "lab-");
  }
  library.hubPort = hubPort;
  addTemplates({"lab-d"});
  Boxes boxes;
  library.btnRefreshClick();
  EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
  EXPECT_EQ(library.lblSum->text().toStdString(), "4");
}

TEST_F(TemplateForms, TheLibraryShowsLongNamesWholeAndOnHover) {
  addTemplates({"lab", "Wireless WMM Wave 2 Warehouse"});
  GTemplateDeque::releaseInstance();
  TConfigTemplateLibraryForm library(nullptr, &context);
  library.resize(760, 560);
  library.show();
  QApplication::processEvents();
  ASSERT_EQ(library.rowCount(), 2);
  const int row = library.ListView1Data(0, 0).toStdString() == "lab" ? 1 : 0;
  expectShownWhole(library.ListView1, row, 0);
}

TEST_F(TemplateForms, QueryShowsTheFirstPageOfItsMatchesFromAnyPage) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(i == 3 ? "wan-uplink" : "lab-" + std::to_string(i));
  addTemplates(names);
  TConfigTemplateLibraryForm library(nullptr, &context);
  library.btnNext->click();
  ASSERT_EQ(library.currentPage, 2);
  Boxes boxes;
  library.editName->setText(" wan ");
  library.btnQuery->click();
  EXPECT_EQ(library.currentPage, 1);
  EXPECT_EQ(library.edtPage->text().toStdString(), "1");
  EXPECT_EQ(library.lblSum->text().toStdString(), "1");
  ASSERT_EQ(library.rowCount(), 1);
  EXPECT_EQ(library.ListView1Data(0, 0).toStdString(), "wan-uplink");
  EXPECT_EQ(boxes.last(), LoadLangFormat(45041, "%d", 1));
  // Case counts, nothing leaves the cache, and Reset gives the last condition back.
  library.editName->setText("WAN");
  library.btnQuery->click();
  EXPECT_EQ(library.lblSum->text().toStdString(), "0");
  EXPECT_TRUE(boxes.shown(45042));
  library.editName->clear();
  library.btnReset->click();
  EXPECT_EQ(library.editName->text().toStdString(), "WAN");
  library.editName->clear();
  library.btnQuery->click();
  EXPECT_EQ(library.lblSum->text().toStdString(), "20");
  // A page text that is no number is answered like a page out of range.
  library.edtPage->setText("abc");
  library.edtPageKeyDown();
  EXPECT_EQ(boxes.last(), LoadLangString(4) + "(1, 2)!");
  EXPECT_EQ(library.currentPage, 1);
}

// Adds a template through the library's Add button; what the operator was told last.
std::string addThroughLibrary(TConfigTemplateLibraryForm& library, const std::string& name) {
  whenReady([] { return AddProvisionTemplateForm && AddProvisionTemplateForm->isVisible(); },
            [name] {
              auto* form = AddProvisionTemplateForm;
              form->edtName->setText(QString::fromStdString(name));
              form->setContentText(kWlan);
              form->btnOk->click();
            });
  Boxes boxes;
  library.btnAdd->click();
  return boxes.last();
}

TEST_F(TemplateForms, AddAfterAQueryShowsTheNewTemplateWithTheMatches) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(i == 3 ? "wan-uplink" : "lab-" + std::to_string(i));
  addTemplates(names);
  TConfigTemplateLibraryForm library(nullptr, &context);
  {
    Boxes boxes;
    library.editName->setText("wan");
    library.btnQuery->click();
  }
  ASSERT_EQ(library.rowCount(), 1);
  EXPECT_EQ(addThroughLibrary(library, "wan-backup"), LoadLangString(9));
  EXPECT_EQ(library.lblSum->text().toStdString(), "2");
  ASSERT_EQ(library.rowCount(), 2);
  EXPECT_EQ(library.ListView1Data(0, 0).toStdString(), "wan-uplink");
  EXPECT_EQ(library.ListView1Data(1, 0).toStdString(), "wan-backup") << "not a template the query hid";
}

TEST_F(TemplateForms, AddAfterADeleteThatEmptiedTheListShowsOneRow) {
  addTemplates({"only-one"});
  TConfigTemplateLibraryForm library(nullptr, &context);
  library.ListView1->selectRow(0);
  {
    Boxes boxes;
    library.btnRemove->click();
    ASSERT_EQ(boxes.last(), LoadLangString(9));
  }
  EXPECT_EQ(library.rowCount(), 0);
  EXPECT_EQ(library.lblSumPage->text().toStdString(), "/1");
  EXPECT_EQ(addThroughLibrary(library, "next-one"), LoadLangString(9));
  EXPECT_EQ(library.currentPage, 1);
  EXPECT_EQ(library.lblSum->text().toStdString(), "1");
  EXPECT_EQ(library.lblSumPage->text().toStdString(), "/1");
  ASSERT_EQ(library.rowCount(), 1) << "one row, not a page of blank ones";
  EXPECT_EQ(library.ListView1Data(0, 0).toStdString(), "next-one");
}

TEST_F(TemplateForms, FoldersComeFromTheInstallationNotTheWorkingDirectory) {
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(template_rules::rulesFolder(), hub->tree().path("configtemplate"));
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  const std::string told = save(form, "from-root", 0, kWlan);
  ASSERT_EQ(chdir(hub->tree().path("bin").c_str()), 0);
  EXPECT_EQ(told, LoadLangString(9)) << "the private copy went to the installation's tmp";
  EXPECT_EQ(hub->file("configtemplate/from-root.cfg"), kWlan);
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(TemplateForms, ImportRefusesAFileOverTheContentLimitBeforeReadingIt) {
  const std::string dir = hub->tree().path("tmp");
  const std::string fits = writeTempFile(dir, "fits.cfg", std::string(65535, 'a'));
  const std::string over = writeTempFile(dir, "over.cfg", std::string(65536, 'a'));
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  form.setContentText(kWlan);
  {
    Boxes boxes;
    form.importFile(over);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(45014)});
  }
  EXPECT_EQ(form.contentText(), kWlan) << "the box keeps what it held";
  EXPECT_EQ(form.importFileName, "");
  {
    Boxes boxes;
    form.importFile(fits);
    EXPECT_TRUE(boxes.texts.empty());
  }
  EXPECT_EQ(form.contentText().size(), 65535u);
  fs::remove(fits);
  fs::remove(over);

  // Content typed or pasted past the limit opens neither the editor nor the value form.
  std::string lines = "InternetGatewayDevice.Time.";
  while (lines.size() <= 65535) lines += "\r\nSetParameterValues:Offset:int:0;";
  form.setContentText(lines);
  for (QPushButton* button : {form.btnEdit, form.btnConfig}) {
    Boxes boxes;
    button->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(45014)});
    EXPECT_EQ(CfgTemplateContentForm, nullptr);
    EXPECT_EQ(TemplateForm, nullptr);
  }
}

TEST_F(TemplateForms, ContentBytesThatAreNoUtf8AreSavedAsTheyWere) {
  // An SSID in a legacy code page, beside UTF-8 text.
  const std::string content = kWlan + "\r\nSetParameterValues:SSID:string:Caf\xe9-\xb5\xe7\xc4\xd4-\xe5\xa4\x9c;";
  {
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    form.importFile(writeTempFile(hub->tree().path("tmp"), "legacy.cfg", content));
    EXPECT_EQ(form.contentText(), content);
    fs::remove(hub->tree().path("tmp/legacy.cfg"));
    Boxes boxes;
    form.edtName->setText("legacy");
    form.btnOk->click();
    EXPECT_EQ(boxes.last(), LoadLangString(9));
  }
  EXPECT_EQ(hub->file("configtemplate/legacy.cfg"), content);
  // Modify shows the stored bytes and saves them back unchanged.
  GTemplateDeque::releaseInstance();
  TConfigTemplateLibraryForm library(nullptr, &context);
  library.ListView1->selectRow(0);
  whenReady([] { return AddProvisionTemplateForm && AddProvisionTemplateForm->isVisible(); },
            [&] {
              EXPECT_EQ(AddProvisionTemplateForm->contentText(), content);
              AddProvisionTemplateForm->memDesc->setPlainText("again");
              AddProvisionTemplateForm->btnOk->click();
            });
  Boxes boxes;
  library.btnModify->click();
  EXPECT_EQ(boxes.last(), LoadLangString(9));
  EXPECT_EQ(hub->file("configtemplate/legacy.cfg"), content);
}

TEST_F(TemplateForms, AddStoresTheTemplateAndUploadsAPrivateCopy) {
  GTemplateDeque::getInstance();
  hub->relay().settle();
  hub->relay().clear();
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  EXPECT_EQ(save(form, "wlan1", 0, kWlan), LoadLangString(9));
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_tempalte WHERE NAME='wlan1' AND TYPE=0"), "1");
  // The module's stored file is the content and stays; the private copy is gone.
  EXPECT_EQ(hub->file("configtemplate/wlan1.cfg"), kWlan);
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_TRUE(GTemplateDeque::getInstance()->isNameExist("wlan1"));
  ASSERT_TRUE(hub->relay().settle());
  std::vector<int> commands;
  int operation = -1;
  for (const Bytes& p : hub->relay().requests()) {
    if (p[1] != 3 || p[2] != 1) continue;
    commands.push_back(p[3]);
    if (p[3] == 6) {
      qarv::packet::FieldReader r({}, p.data(), static_cast<int>(p.size()));
      std::string login;
      int count = 0, number = 0;
      ASSERT_TRUE(r.readInt("count", count) && r.readInt("number", number) && r.readString("login", login, 101) &&
                  r.readInt("operation", operation));
    }
  }
  EXPECT_EQ(commands, (std::vector<int>{1, 6}));
  EXPECT_EQ(operation, 0);
  // A second add of the name is refused by the cache before the module is asked.
  TAddProvisionTemplateForm again(nullptr, &context, 1);
  EXPECT_EQ(save(again, "wlan1", 0, kWlan), LoadLangString(45015));
}

TEST_F(TemplateForms, ARefusedUploadIsRetriedToTheKeptTemplate) {
  const std::string folder = hub->tree().path("configtemplate");
  fs::rename(folder, folder + ".away");
  std::ofstream(folder) << "not a folder";
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  EXPECT_EQ(save(form, "wlan-retry", 0, kWlan), LoadLangString(8));
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_tempalte WHERE NAME='wlan-retry'"), "1");
  EXPECT_FALSE(form.edtName->isEnabled());
  fs::remove(folder);
  fs::rename(folder + ".away", folder);

  Boxes boxes;
  form.btnOk->click();
  EXPECT_EQ(boxes.last(), LoadLangString(9));
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_tempalte"), "1");
  EXPECT_EQ(hub->file("configtemplate/wlan-retry.cfg"), kWlan);
  EXPECT_TRUE(tmpFiles().empty());
}

// Another operator adds the name after this client's list was read: the module answers "name in
// use"; the form says so, adds and uploads nothing, and stays as it was for another name.
TEST_F(TemplateForms, ANameTakenMeanwhileIsToldAndTheFormStaysAsItWas) {
  GTemplateDeque::getInstance();
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  form.memDesc->setPlainText("mine");
  addTemplates({"wlan-taken"});
  ASSERT_FALSE(GTemplateDeque::getInstance()->isNameExist("wlan-taken"));
  hub->relay().settle();
  hub->relay().clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(save(form, "wlan-taken", 0, kWlan), LoadLangString(45015)) << attempt;
    EXPECT_EQ(form.ModalResult(), vcl::mrNone);
    EXPECT_TRUE(form.edtName->isEnabled());
    EXPECT_TRUE(form.combType->isEnabled());
    EXPECT_FALSE(form.memDesc->isReadOnly());
    EXPECT_EQ(form.contentText(), kWlan);
  }
  ASSERT_TRUE(hub->relay().settle());
  for (const Bytes& p : hub->relay().requests())
    EXPECT_FALSE(p[1] == 3 && p[2] == 1 && p[3] == 6) << "no upload to a template that was not added";
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_device_tempalte WHERE NAME='wlan-taken'"), "Lab gateways");
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_FALSE(GTemplateDeque::getInstance()->isNameExist("wlan-taken"));

  // Another name from the same form is added and uploaded as any other.
  EXPECT_EQ(save(form, "wlan-free", 0, kWlan), LoadLangString(9));
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(hub->file("configtemplate/wlan-free.cfg"), kWlan);
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_device_tempalte WHERE NAME='wlan-free'"), "mine");
}

// The template of a finished task is shown as a view: nothing in it takes input or opens an editor.
TEST_F(TemplateForms, TheReadOnlyTemplateViewTakesNoInput) {
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    DevTemplateData current;
    current.id = 7;
    current.name = "viewed";
    current.description = "as it was";
    bool shown = false;
    vcltest::whenShown<TAddProvisionTemplateForm>([&](TAddProvisionTemplateForm& f) {
      shown = true;
      EXPECT_EQ(f.btnOk->isVisibleTo(&f), !readOnly);
      EXPECT_EQ(f.memContent->isReadOnly(), readOnly);
      EXPECT_EQ(f.memDesc->isReadOnly(), readOnly);
      EXPECT_EQ(f.combType->isEnabled(), !readOnly);
      EXPECT_EQ(f.btnEdit->isEnabled(), !readOnly);
      EXPECT_EQ(f.btnImport->isEnabled(), false);
      EXPECT_EQ(f.btnConfig->isEnabled(), !readOnly);
      EXPECT_FALSE(f.edtName->isEnabled());
      f.btnCancel->click();
    });
    DevTemplateData saved;
    EXPECT_FALSE(provision_forms::OpenTemplateDialog(nullptr, &context, current, kWlan, readOnly, saved));
    EXPECT_TRUE(shown);
  }
}

TEST_F(TemplateForms, TheContentCheckRefusesLinesTheModuleWouldMisread) {
  const std::string object = "InternetGatewayDevice.LANDevice.1.\r\n";
  const std::string line1022 = "SetParameterValues:Name:string:" + std::string(990, 'x') + ";";
  struct Case {
    std::string name, content;
    unsigned told;
  } cases[] = {
      {"chk-1", object + "SetParameterValues:Enable:boolean:1", 45048},
      {"chk-2", object + "SetParameterValues:Name;", 45048},
      {"chk-3", object + "GetParameterValues:a:b:c;", 9},
      {"chk-4", object + line1022, 45048},
      {"chk-5", "", 45014},
      // A line without one of the seven operations would reach no CPE.
      {"chk-6", object + ":SSID:string:Shop-WiFi;", 63102},
      {"chk-7", object + "Reboot:now;", 63102},
  };
  for (const auto& c : cases) {
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    EXPECT_EQ(save(form, c.name, 0, c.content), LoadLangString(c.told)) << c.name;
  }
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME) FROM t_device_tempalte"), "chk-3");
}

// Lines typed into the content box keep the editor's value rules: OK names the first line that
// breaks one, with its rule, and nothing reaches the module.
TEST_F(TemplateForms, TypedLinesKeepTheEditorsValueRules) {
  const std::string wifi = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n";
  const std::string boolLine = "SetParameterValues:SSIDAdvertisementEnabled:boolean:maybe;";
  const std::string channelLine = "SetParameterValues:Channel:unsignedInt:300;";
  auto refusal = [](int line, const std::string& text, const std::string& rule) {
    return LoadLangFormat(45091, "%d%s%s", line, text.c_str(), rule.c_str());
  };
  struct Case {
    std::string name, content, told;
  } cases[] = {
      {"rule-1", wifi + boolLine, refusal(2, boolLine, qarv::plugin::NotBooleanText("SSIDAdvertisementEnabled"))},
      {"rule-2", wifi + "SetParameterValues:SSID:string:Lobby;\r\n" + channelLine,
       refusal(3, channelLine, qarv::plugin::OutOfRangeText("Channel", false, 0, 13))},
      // The data model's type rules, whatever type the line claims.
      {"rule-3", wifi + "SetParameterValues:Channel:string:14;",
       refusal(2, "SetParameterValues:Channel:string:14;", qarv::plugin::OutOfRangeText("Channel", false, 0, 13))},
      {"rule-4", wifi + "SetParameterValues:SSID:string:;",
       refusal(2, "SetParameterValues:SSID:string:;", qarv::plugin::OutOfRangeText("SSID", true, 1, 32))},
      // Values within their rules, and lines that set no value, are saved.
      {"rule-5",
       wifi + "SetParameterValues:Channel:unsignedInt:13;\r\n"
              "SetParameterValues:SSIDAdvertisementEnabled:boolean:true;",
       LoadLangString(9)},
      {"rule-6", wifi + "GetParameterValues:Channel;\r\nSetParameterAttributes:Channel:unsignedInt:2;",
       LoadLangString(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    EXPECT_EQ(save(form, c.name, 0, c.content), c.told);
  }
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME ORDER BY NAME) FROM t_device_tempalte WHERE NAME LIKE 'rule-%'"),
            "rule-5,rule-6");
}

// Two operators open one template: admin saves Channel 11 through the library, then the other saves
// from the copy it opened (Channel 6, a new description). The later save is refused naming admin and
// the time of the change; the file and the description keep admin's change.
TEST_F(TemplateForms, TheLaterOfTwoSavesOfOneTemplateIsRefusedNamingWhoAndWhen) {
  const std::string wifi = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n";
  const std::string channel6 = wifi + "SetParameterValues:Channel:unsignedInt:6;";
  const std::string channel11 = wifi + "SetParameterValues:Channel:unsignedInt:11;";
  {
    TAddProvisionTemplateForm add(nullptr, &context, 1);
    ASSERT_EQ(save(add, "race-wifi", 0, channel6), LoadLangString(9));
  }
  hub->addOperator("field.example", "Field-pass-31");
  ASSERT_EQ(hub->logIn("field.example", "Field-pass-31"), 1);
  StandaloneContext other;
  other.hubHost = context.hubHost;
  other.hubPort = context.hubPort;
  other.loginName = "field.example";
  other.rightIds = context.rightIds;
  // The other operator opens it first, as the library hands a template to the form.
  std::vector<DevTemplateData> listed;
  ASSERT_EQ(queryConfigTemplateListRequest(kHubHost, hub->hubPort(), listed), 1);
  ASSERT_EQ(listed.size(), 1u);
  TAddProvisionTemplateForm stale(nullptr, &other, 0);
  stale.templateId = listed[0].id;
  stale.templateRecord = listed[0];
  stale.edtName->setText(QString::fromStdString(listed[0].name));
  stale.setContentText(channel6);
  stale.memDesc->setPlainText("Field copy");

  hub->actAs(kOperator);
  GTemplateDeque::releaseInstance();
  TConfigTemplateLibraryForm library(nullptr, &context);
  library.ListView1->selectRow(0);
  whenReady([] { return AddProvisionTemplateForm && AddProvisionTemplateForm->isVisible(); },
            [&] {
              AddProvisionTemplateForm->setContentText(channel11);
              AddProvisionTemplateForm->memDesc->setPlainText("Admin's channel");
              AddProvisionTemplateForm->btnOk->click();
            });
  {
    Boxes boxes;
    library.btnModify->click();
    ASSERT_EQ(boxes.last(), LoadLangString(9));
  }
  const std::string row = "FROM t_device_tempalte WHERE NAME='race-wifi'";
  qarv::plugin::ChangedMeanwhile who{kOperator, std::stoi(scalar("SELECT MODIFYTIME " + row))};
  EXPECT_EQ(scalar("SELECT MODIFIER " + row), kOperator);

  hub->actAs("field.example");
  {
    Boxes boxes;
    stale.btnOk->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{qarv::plugin::ChangedMeanwhileText(who)});
  }
  EXPECT_TRUE(stale.changedMeanwhile);
  EXPECT_NE(stale.ModalResult(), vcl::mrOk);
  EXPECT_EQ(hub->file("configtemplate/race-wifi.cfg"), channel11);
  EXPECT_EQ(scalar("SELECT DESCRIPTION " + row), "Admin's channel");
  EXPECT_EQ(scalar("SELECT MODIFIER " + row), kOperator);
}

TEST_F(TemplateForms, NamesAreCheckedAsTheModuleStoresThem) {
  const std::string ten = "模板模板模板模板模板";  // 10 characters, 30 bytes of UTF-8
  struct Case {
    std::string name;
    std::string told;
  } cases[] = {
      {"a/b", LoadLangString(45013)},
      {"x|y", LoadLangString(45013)},
      {"up..down", LoadLangString(45013)},
      {"tab\there", LoadLangString(45013)},
      {"   ", LoadLangString(45013)},
      {ten, LoadLangString(9)},
      {ten + "板", LoadLangFormat(18, "%lld", 30LL)},
  };
  for (const auto& c : cases) {
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    form.edtName->setMaxLength(64);  // a pasted name is not cut by the box
    EXPECT_EQ(save(form, c.name, 0, kWlan), c.told) << c.name;
  }
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME) FROM t_device_tempalte"), ten);
  // A type-1 template needs its file; the description counts bytes.
  TAddProvisionTemplateForm file(nullptr, &context, 1);
  EXPECT_EQ(save(file, "gw-config", 1, ""), LoadLangString(45014));
  TAddProvisionTemplateForm longDesc(nullptr, &context, 1);
  longDesc.memDesc->setPlainText(QString::fromStdString(std::string(86, 'x') + ten + ten + "ab"));  // 86+60+2 chars, 208 chars, 248 bytes
  EXPECT_EQ(save(longDesc, "desc-ok", 0, kWlan), LoadLangString(9));
  TAddProvisionTemplateForm tooLong(nullptr, &context, 1);
  tooLong.memDesc->setPlainText(QString::fromStdString(std::string(200, 'x') + ten + ten));  // 260 bytes
  EXPECT_EQ(save(tooLong, "desc-long", 0, kWlan), LoadLangString(45037));
}

TEST_F(TemplateForms, ModifyExportAndDeleteFromTheLibrary) {
  addTemplates({"lab-a"});
  {
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    ASSERT_EQ(save(form, "wlan-office", 0, kWlan), LoadLangString(9));
  }
  GTemplateDeque::releaseInstance();
  TConfigTemplateLibraryForm library(nullptr, &context);
  ASSERT_EQ(library.rowCount(), 2);
  library.ListView1->selectRow(1);
  ASSERT_EQ(library.ListView1Data(1, 0).toStdString(), "wlan-office");

  // Modify opens the dialog on the downloaded content; OK sends the change and the content again.
  whenReady([] { return AddProvisionTemplateForm && AddProvisionTemplateForm->isVisible(); },
            [] {
              auto* form = AddProvisionTemplateForm;
              EXPECT_FALSE(form->edtName->isEnabled());
              EXPECT_EQ(form->contentText(), kWlan);
              form->memDesc->setPlainText("Office network");
              form->setContentText(kWlan + "\r\nSetParameterValues:Name:string:lan;");
              form->btnOk->click();
            });
  {
    Boxes boxes;
    library.btnModify->click();
    EXPECT_EQ(boxes.last(), LoadLangString(9));
  }
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_device_tempalte WHERE NAME='wlan-office'"), "Office network");
  EXPECT_EQ(hub->file("configtemplate/wlan-office.cfg"), kWlan + "\r\nSetParameterValues:Name:string:lan;");
  EXPECT_EQ(library.ListView1Data(1, 3).toStdString(), "Office network");

  // Deploy hands the template over to the deploy wizard, which has no library of its own there.
  library.ListView1->selectRow(1);
  whenReady([] { return DeployProvisionForm && DeployProvisionForm->isVisible(); },
            [] {
              EXPECT_TRUE(DeployProvisionForm->btnConfigTempLib->isHidden());
              DeployProvisionForm->close();
            });
  library.btnDeploy->click();
  EXPECT_EQ(context.deployTemplateName, "wlan-office");

  // Export writes the module's content; a file that cannot be written is said to fail (here the
  // process may write no byte at all).
  // The dialog proposes the template's name.
  const std::string exported = hub->tree().path("tmp/wlan-office.cfg");
  library.SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);  // no question box of its own
  for (bool full : {true, false}) {
    fs::remove(exported);
    whenReady([&] { return library.SaveDialog1->isVisible(); },
              [&] {
                library.SaveDialog1->setDirectory(QString::fromStdString(hub->tree().path("tmp")));
                static_cast<QDialog*>(library.SaveDialog1)->accept();
              });
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    if (full) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit none = before;
      none.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &none);
    }
    Boxes boxes;
    library.btnExport->click();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(boxes.last(), LoadLangString(full ? 8 : 15));
  }
  EXPECT_EQ(readFile(exported), kWlan + "\r\nSetParameterValues:Name:string:lan;");
  fs::remove(exported);

  // Delete asks, removes the row and tells.
  {
    Boxes boxes;
    library.btnRemove->click();
    EXPECT_TRUE(boxes.shown(7));
    EXPECT_EQ(boxes.last(), LoadLangString(9));
  }
  EXPECT_EQ(library.lblSum->text().toStdString(), "1");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(NAME) FROM t_device_tempalte"), "lab-a");
  {
    Boxes boxes;
    library.ListView1->clearSelection();
    library.btnRemove->click();
    EXPECT_EQ(boxes.last(), LoadLangString(5));
  }
}

TEST_F(TemplateForms, RightsHideTheButtonsOfMissingRights) {
  context.rightIds = {"CFG_TEMP_ADD", "CFG_TEMP_FRESH"};
  TConfigTemplateLibraryForm library(nullptr, &context);
  EXPECT_FALSE(library.btnAdd->isHidden());
  EXPECT_FALSE(library.btnRefresh->isHidden());
  EXPECT_TRUE(library.btnModify->isHidden());
  EXPECT_TRUE(library.btnRemove->isHidden());
  EXPECT_TRUE(library.btnExport->isHidden());
  EXPECT_FALSE(library.btnQuery->isHidden());
  EXPECT_FALSE(library.btnViewDeployTask->isHidden());
}

// The content editor opened from the add dialog's Edit button, on the installed TR-098 model.
class TemplateEditor : public TemplateForms {
 protected:
  // Opens the editor on `content`, runs `steps` in it, and returns when it has closed.
  void edit(TAddProvisionTemplateForm& form, const std::string& content,
            const std::function<void(TCfgTemplateContentForm&)>& steps) {
    form.setContentText(content);
    whenReady([] { return CfgTemplateContentForm && CfgTemplateContentForm->isVisible(); },
              [steps] {
                TCfgTemplateContentForm& editor = *CfgTemplateContentForm;
                steps(editor);
                if (editor.isVisible()) editor.btnCancel->click();
              });
    // Finish writes into the dialog that its openers name, as the library and the deploy view do.
    AddProvisionTemplateForm = &form;
    form.btnEdit->click();
    AddProvisionTemplateForm = nullptr;
  }
  // The row of a parameter that shows the template's entry of `instances`.
  static QTreeWidgetItem* heldRow(QTreeWidget* list, const std::string& name, const std::string& instances) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = list->topLevelItem(i);
      if (TCfgTemplateContentForm::subItem(r, 1) == name && TCfgTemplateContentForm::subItem(r, 0) == instances)
        return r;
    }
    return nullptr;
  }
  static void clickNode(TCfgTemplateContentForm& editor, const QString& endsWith) {
    for (QTreeWidgetItemIterator it(editor.tvNode); *it; ++it) {
      if (!(*it)->text(0).endsWith(endsWith)) continue;
      editor.tvNode->setCurrentItem(*it);
      emit editor.tvNode->itemClicked(*it, 0);
      return;
    }
    ADD_FAILURE() << "no node " << endsWith.toStdString();
  }
  static QTreeWidgetItem* row(QTreeWidget* list, const std::string& name, int nameItem) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (TCfgTemplateContentForm::subItem(list->topLevelItem(i), nameItem) == name) return list->topLevelItem(i);
    return nullptr;
  }
};

TEST_F(TemplateEditor, ContentGoesThroughTheEditorAndComesBackUnchanged) {
  const std::string content =
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:abc;";
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  edit(form, content, [](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    clickNode(editor, "WLANConfiguration.{i}.");
    EXPECT_EQ(editor.memPath->toPlainText().toStdString(), "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.");
    EXPECT_TRUE(editor.edtInstanceValue->isEnabled());
    QTreeWidgetItem* ssid = heldRow(editor.ListView1, "SSID", "1;2;");
    ASSERT_NE(ssid, nullptr);
    EXPECT_EQ(ssid->checkState(0), Qt::Checked);
    EXPECT_EQ(TCfgTemplateContentForm::subItem(ssid, 0), "1;2;");
    EXPECT_EQ(TCfgTemplateContentForm::subItem(ssid, 2), "abc");
    editor.combOperator->setCurrentText("SetParameterValues");
    editor.btnNext->click();
    ASSERT_EQ(editor.ListView2->topLevelItemCount(), 1);
    editor.btnFinish->click();
  });
  EXPECT_EQ(form.contentText(), content);
}

// A click lists every writable parameter of the object: one the template does not hold as an
// unticked row with its default value, or empty where the model has none (most parameters); one it
// holds as that row with its ticked rows below, so that another instance can be added.
TEST_F(TemplateEditor, EveryParameterTheTemplateDoesNotHoldHasAnUntickedRow) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  edit(form, "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:abc;",
       [](TCfgTemplateContentForm& editor) {
         editor.cbChoice->setCurrentText("TR-098");
         struct Case {
           const char* node;
           const char* name;
           int rows;  // rows of the parameter
           Qt::CheckState state;
           const char* value;
         };
         const Case cases[] = {
             {"WLANConfiguration.{i}.", "SSID", 2, Qt::Unchecked, ""},
             {"WLANConfiguration.{i}.", "KeyPassphrase", 1, Qt::Unchecked, ""},
             {"WLANConfiguration.{i}.", "Channel", 1, Qt::Unchecked, ""},
             {"Forwarding.{i}.", "Enable", 1, Qt::Unchecked, "0"},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.name);
           clickNode(editor, c.node);
           int rows = 0;
           for (int i = 0; i < editor.ListView1->topLevelItemCount(); ++i)
             rows += TCfgTemplateContentForm::subItem(editor.ListView1->topLevelItem(i), 1) == c.name;
           EXPECT_EQ(rows, c.rows);
           QTreeWidgetItem* r = row(editor.ListView1, c.name, 1);
           ASSERT_NE(r, nullptr);
           EXPECT_EQ(r->checkState(0), c.state);
           EXPECT_EQ(TCfgTemplateContentForm::subItem(r, 2), c.value);
         }
         // Read-only parameters have no row.
         EXPECT_EQ(row(editor.ListView1, "Status", 1), nullptr);
       });
}

// A stored template opens on its own model with its own operation and rows, and an edit that
// changes nothing gives its text back byte for byte, whichever operations its lines name.
TEST_F(TemplateEditor, ATemplateReopensAsItWasStored) {
  struct Case {
    const char* what;
    std::string content;
    const char* model;
    const char* rpc;  // the operation shown: the one all lines name
    const char* name;
    const char* value;
    const char* type;  // of the first chosen row
  } cases[] = {
      {"TR-098 values",
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop Wi-Fi;\r\n"
       "SetParameterValues:Enable:boolean:1;",
       "TR-098", "SetParameterValues", "SSID", "Shop Wi-Fi", "string"},
      {"TR-181 reads", "Device.WiFi.SSID.1.\r\nGetParameterValues:SSID;\r\nDevice.WiFi.SSID.2.\r\nGetParameterValues:SSID;",
       "TR-181", "GetParameterValues", "SSID", "", ""},
      {"objects", "InternetGatewayDevice.LANDevice.1.\r\nAddObject:WLANConfiguration.;", "TR-098", "AddObject",
       "WLANConfiguration.", "", ""},
      {"next level", "InternetGatewayDevice.LANDevice.1.\r\nGetParameterNames:1;", "TR-098", "GetParameterNames", "",
       "1", ""},
      {"several operations",
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nGetParameterValues:Channel;\r\n"
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:a:b;",
       "TR-098", "", "Channel", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAddProvisionTemplateForm form(nullptr, &context, 0);
    Boxes boxes;
    edit(form, c.content, [&](TCfgTemplateContentForm& editor) {
      EXPECT_EQ(editor.cbChoice->currentText().toStdString(), c.model);
      EXPECT_EQ(editor.combOperator->currentText().toStdString(), c.rpc);
      editor.btnNext->click();
      ASSERT_GT(editor.ListView2->topLevelItemCount(), 0);
      const QTreeWidgetItem* first = editor.ListView2->topLevelItem(0);
      EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 2), c.name);
      EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 3), c.value);
      EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 4), c.type);
      form.setContentText("written over by Finish");
      editor.btnFinish->click();
      EXPECT_FALSE(editor.isVisible()) << boxes.last();
    });
    EXPECT_EQ(form.contentText(), c.content);
  }
}

// Finish refuses lines that name no operation, with its own text, and writes nothing; once an
// operation is chosen the lines carry it.
TEST_F(TemplateEditor, EveryLineNeedsAnOperation) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  Boxes boxes;
  edit(form, "", [&](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    EXPECT_EQ(editor.combOperator->currentText(), "");
    clickNode(editor, "WLANConfiguration.{i}.");
    QTreeWidgetItem* ssid = row(editor.ListView1, "SSID", 1);
    ASSERT_NE(ssid, nullptr);
    editor.ListView1->setCurrentItem(ssid);
    emit editor.ListView1->itemClicked(ssid, 0);
    editor.edtInstanceValue->setText("1;1");
    editor.edtSetValue->setText("Shop-WiFi");
    ssid->setCheckState(0, Qt::Checked);
    ASSERT_EQ(ssid->checkState(0), Qt::Checked) << boxes.last();
    editor.btnNext->click();
    editor.btnFinish->click();
    EXPECT_EQ(boxes.last(), LoadLangString(63100));
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(form.contentText(), "");
    editor.btnPrevious->click();
    editor.combOperator->setCurrentText("SetParameterValues");
    editor.btnNext->click();
    editor.btnFinish->click();
  });
  EXPECT_EQ(form.contentText(), "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n"
                                "SetParameterValues:SSID:string:Shop-WiFi;");
}

// A stored template whose lines name no operation (as an editor without one wrote them) opens in
// the editor with its rows, and is mended there by choosing the operation.
TEST_F(TemplateEditor, ALineWithoutAnOperationIsMendedInTheEditor) {
  TAddProvisionTemplateForm form(nullptr, &context, 0);
  Boxes boxes;
  edit(form,
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n:SSID:string:Shop-WiFi;\r\n:Channel:unsignedInt:6;",
       [&](TCfgTemplateContentForm& editor) {
         EXPECT_EQ(editor.cbChoice->currentText(), "TR-098");
         EXPECT_EQ(editor.combOperator->currentText(), "");
         editor.btnNext->click();
         ASSERT_EQ(editor.ListView2->topLevelItemCount(), 2);
         const QTreeWidgetItem* first = editor.ListView2->topLevelItem(0);
         EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 2), "SSID");
         EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 3), "Shop-WiFi");
         EXPECT_EQ(TCfgTemplateContentForm::subItem(first, 4), "string");
         editor.btnFinish->click();
         EXPECT_EQ(boxes.last(), LoadLangString(63100));
         editor.btnPrevious->click();
         editor.combOperator->setCurrentText("SetParameterValues");
         editor.btnNext->click();
         editor.btnFinish->click();
       });
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop-WiFi;\r\n"
            "SetParameterValues:Channel:unsignedInt:6;");
  // Saved as it stood, it is refused.
  form.edtName->setText("mend-1");
  form.setContentText("InternetGatewayDevice.LANDevice.1.\r\n:Enable:boolean:1;");
  form.btnOk->click();
  EXPECT_EQ(boxes.last(), LoadLangString(63102));
}

// The data-model row of a table's parameter stays above the template's rows: another instance is
// ticked from it and becomes a line of its own.
TEST_F(TemplateEditor, ASecondInstanceIsAddedFromTheDataModelRow) {
  TAddProvisionTemplateForm form(nullptr, &context, 0);
  Boxes boxes;
  edit(form, "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop;",
       [&](TCfgTemplateContentForm& editor) {
         clickNode(editor, "SSID");
         ASSERT_EQ(editor.ListView1->topLevelItemCount(), 2);
         QTreeWidgetItem* model = editor.ListView1->topLevelItem(0);
         EXPECT_EQ(model->checkState(0), Qt::Unchecked);
         EXPECT_EQ(TCfgTemplateContentForm::subItem(model, 0), "");
         EXPECT_EQ(editor.ListView1->topLevelItem(1)->checkState(0), Qt::Checked);
         EXPECT_EQ(TCfgTemplateContentForm::subItem(editor.ListView1->topLevelItem(1), 0), "1;1;");
         // The clicked parameter's first row is selected: what is typed goes to it.
         EXPECT_EQ(editor.ListView1->currentItem(), model);
         editor.edtInstanceValue->setText("1;2");
         editor.edtSetValue->setText("Guest");
         editor.btnModify->click();
         EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
         model->setCheckState(0, Qt::Checked);
         editor.btnNext->click();
         ASSERT_EQ(editor.ListView2->topLevelItemCount(), 2);
         editor.btnFinish->click();
       });
  EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop;\r\n"
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:Guest;");
}

// The details follow the clicked parameter: its own type and limits, nothing of the one before; a
// value typed for the shown row survives showing it again; an empty value is taken where the
// parameter's type and the operation allow it, and refused with a text that says so elsewhere.
TEST_F(TemplateEditor, TheDetailsAndValuesFollowTheClickedParameter) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  Boxes boxes;
  edit(form, "", [&](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    clickNode(editor, "Channel");
    EXPECT_EQ(editor.edtStyle->text(), "unsignedInt");
    EXPECT_EQ(editor.edtmaxValue->text(), "13") << "the one rule: the data model's 0-255 narrowed to 0-13";
    clickNode(editor, "SSID");
    EXPECT_EQ(editor.edtStyle->text(), "string");
    EXPECT_EQ(editor.edtLength->text(), "32");
    EXPECT_EQ(editor.edtmaxValue->text(), "");
    EXPECT_EQ(editor.edtSetValue->maxLength(), 32);
    clickNode(editor, "WLANConfiguration.{i}.");
    for (QLineEdit* e : {editor.edtStyle, editor.edtLength, editor.edtMinValue, editor.edtmaxValue})
      EXPECT_EQ(e->text(), "");

    clickNode(editor, "SSID");
    QTreeWidgetItem* ssid = editor.ListView1->currentItem();
    ASSERT_NE(ssid, nullptr);
    editor.edtSetValue->setText("typed");
    emit editor.ListView1->itemClicked(ssid, 0);
    EXPECT_EQ(editor.edtSetValue->text(), "typed");

    struct Case {
      const char* node;
      const char* rpc;
      const char* value;
      std::string told;  // empty: ticked without a word
    } cases[] = {
        {"SSID", "SetParameterValues", "", qarv::plugin::OutOfRangeText("SSID", true, 1, 32)},
        {"SSID", "SetParameterValues", "Shop", ""},
        {"Channel", "GetParameterValues", "", ""},
        {"Channel", "SetParameterValues", "", LoadLangFormat(63101, "%s%s", "Channel", "unsignedInt")},
        {"Channel", "SetParameterValues", "1;2", LoadLangString(45026)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.node) + " " + c.rpc + " " + c.value);
      boxes.texts.clear();
      editor.combOperator->setCurrentText(c.rpc);
      clickNode(editor, c.node);
      QTreeWidgetItem* r = editor.ListView1->currentItem();
      ASSERT_NE(r, nullptr);
      editor.edtInstanceValue->setText("1;3");
      editor.edtSetValue->setText(c.value);
      r->setCheckState(0, Qt::Checked);
      EXPECT_EQ(boxes.last(), c.told);
      EXPECT_EQ(r->checkState(0), c.told.empty() ? Qt::Checked : Qt::Unchecked);
      if (r->checkState(0) == Qt::Checked) r->setCheckState(0, Qt::Unchecked);
    }
  });
}

// A value outside the rules the editor shows beside it (the data model's minimum, maximum and
// length), or outside the value form's rules of the parameter, is refused with the rule, whether it
// is ticked, modified or came in with the content; the template keeps what it held.
TEST_F(TemplateEditor, AValueOutsideItsRulesIsRefusedWithTheRule) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  Boxes boxes;
  edit(form, "", [&](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    editor.combOperator->setCurrentText("SetParameterValues");
    struct Case {
      const char* node;
      const char* value;
      std::string told;  // empty: ticked without a word
    } cases[] = {
        // One rule: the data model's 0-255 narrowed by the value rules' 0-13, named alike whatever
        // the value.
        {"Channel", "300", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
        {"Channel", "12x", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
        {"Channel", "-1", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
        {"Channel", "14", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
        {"Channel", "13", ""},
        {"SSID", "", qarv::plugin::OutOfRangeText("SSID", true, 1, 32)},
        {"SSID", "Lobby", ""},
        // A boolean is 0, 1, true or false, nothing else.
        {"SSIDAdvertisementEnabled", "maybe", qarv::plugin::NotBooleanText("SSIDAdvertisementEnabled")},
        {"SSIDAdvertisementEnabled", "Enable", qarv::plugin::NotBooleanText("SSIDAdvertisementEnabled")},
        {"SSIDAdvertisementEnabled", "true", ""},
        {"SSIDAdvertisementEnabled", "0", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.node) + " '" + c.value + "'");
      boxes.texts.clear();
      clickNode(editor, c.node);
      QTreeWidgetItem* r = editor.ListView1->currentItem();
      ASSERT_NE(r, nullptr);
      // The row shows the range it checks.
      if (std::string(c.node) == "Channel") EXPECT_EQ(TCfgTemplateContentForm::subItem(r, 5), "13");
      editor.edtInstanceValue->setText("1;1");
      editor.edtSetValue->setText(c.value);
      r->setCheckState(0, Qt::Checked);
      EXPECT_EQ(boxes.last(), c.told);
      EXPECT_EQ(r->checkState(0), c.told.empty() ? Qt::Checked : Qt::Unchecked);
      if (r->checkState(0) == Qt::Checked) r->setCheckState(0, Qt::Unchecked);
    }
    // A ticked Channel of 6 cannot be modified to 300: the row and its entry keep 6.
    clickNode(editor, "Channel");
    QTreeWidgetItem* channel = editor.ListView1->currentItem();
    ASSERT_NE(channel, nullptr);
    editor.edtInstanceValue->setText("1;1");
    editor.edtSetValue->setText("6");
    channel->setCheckState(0, Qt::Checked);
    ASSERT_EQ(channel->checkState(0), Qt::Checked);
    boxes.texts.clear();
    editor.edtSetValue->setText("300");
    editor.btnModify->click();
    EXPECT_EQ(boxes.last(), qarv::plugin::OutOfRangeText("Channel", false, 0, 13));
    EXPECT_EQ(TCfgTemplateContentForm::subItem(channel, 2), "6");
    editor.btnNext->click();
    editor.btnFinish->click();
  });
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:Channel:unsignedInt:6;");

  // Typed into the content box: Finish names the parameter's one rule and writes nothing.
  const std::string typed =
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:Channel:unsignedInt:300;";
  boxes.texts.clear();
  edit(form, typed, [&](TCfgTemplateContentForm& editor) {
    editor.btnNext->click();
    ASSERT_EQ(editor.ListView2->topLevelItemCount(), 1);
    editor.btnFinish->click();
    EXPECT_EQ(boxes.last(), qarv::plugin::OutOfRangeText("Channel", false, 0, 13));
    EXPECT_TRUE(editor.isVisible());
  });
  EXPECT_EQ(form.contentText(), typed);
}

// The Config button of a template without a value to set opens no empty form: it says so.
TEST_F(TemplateEditor, ConfigOfATemplateWithoutValuesSaysSo) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  for (const std::string& content :
       {std::string(), std::string("InternetGatewayDevice.LANDevice.1.WLANConfiguration.\r\nAddObject:;")}) {
    SCOPED_TRACE(content);
    form.setContentText(content);
    bool opened = false;
    QTimer watch;  // closes a form that should not have opened
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!TemplateForm || !TemplateForm->isVisible()) return;
      opened = true;
      TemplateForm->cancelButton->click();
    });
    watch.start(20);
    Boxes boxes;
    form.btnConfig->click();
    watch.stop();
    EXPECT_FALSE(opened);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(45055)});
    EXPECT_TRUE(form.templateNodes.empty());
    EXPECT_EQ(form.contentText(), content);
  }
}

TEST_F(TemplateEditor, BytesThatAreNoUtf8ComeBackFromTheEditorUnchanged) {
  const std::string content =
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:Caf\xe9\xb5\xe7;";
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  edit(form, content, [](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    clickNode(editor, "WLANConfiguration.{i}.");
    QTreeWidgetItem* ssid = heldRow(editor.ListView1, "SSID", "1;2;");
    ASSERT_NE(ssid, nullptr);
    EXPECT_EQ(TCfgTemplateContentForm::subItem(ssid, 2), "Caf\xe9\xb5\xe7");
    editor.combOperator->setCurrentText("SetParameterValues");
    editor.btnNext->click();
    editor.btnFinish->click();
  });
  EXPECT_EQ(form.contentText(), content);
}

TEST_F(TemplateEditor, TheModelsComeFromTheInstallationWhereverTheClientStarted) {
  ASSERT_EQ(chdir("/"), 0);
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  int models = -1;
  edit(form, kWlan, [&](TCfgTemplateContentForm& editor) {
    models = editor.cbChoice->count();
    EXPECT_GE(editor.cbChoice->findText("TR-098"), 0);
  });
  ASSERT_EQ(chdir(hub->tree().path("bin").c_str()), 0);
  EXPECT_GT(models, 0);
}

// A value set with Modify on an unticked row is not lost when another object is chosen: Modify
// ticks the row, and the value goes into the template.
// A larger window widens the Name column of the parameters and the Path column of the lines to set,
// not the others.
TEST_F(TemplateEditor, NameAndPathColumnsTakeTheRoomOfALargerWindow) {
  TCfgTemplateContentForm editor(nullptr);
  struct Case {
    int page;
    QTreeWidget* TCfgTemplateContentForm::*list;
    int widest;
  };
  for (const Case& c : {Case{0, &TCfgTemplateContentForm::ListView1, 2}, Case{1, &TCfgTemplateContentForm::ListView2, 1}}) {
    SCOPED_TRACE(c.widest);
    QTreeWidget* list = editor.*c.list;
    editor.PageControl1->setCurrentIndex(c.page);
    editor.resize(900, 600);
    editor.show();
    QApplication::processEvents();
    std::vector<int> before;
    for (int i = 0; i < list->columnCount(); ++i) before.push_back(list->columnWidth(i));
    editor.resize(1600, 900);
    QApplication::processEvents();
    EXPECT_GE(list->columnWidth(c.widest), before[c.widest] + 300) << "the window's room";
    for (int i = 0; i < list->columnCount(); ++i)
      if (i != c.widest && !list->isColumnHidden(i)) EXPECT_EQ(list->columnWidth(i), before[i]) << i;
  }
  editor.hide();
}

TEST_F(TemplateEditor, ModifyOnAnUntickedRowTicksItAndKeepsTheValue) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  Boxes boxes;
  edit(form, "", [&](TCfgTemplateContentForm& editor) {
    editor.cbChoice->setCurrentText("TR-098");
    editor.combOperator->setCurrentText("SetParameterValues");
    clickNode(editor, "WLANConfiguration.{i}.");
    QTreeWidgetItem* ssid = row(editor.ListView1, "SSID", 1);
    ASSERT_NE(ssid, nullptr);
    ASSERT_EQ(ssid->checkState(0), Qt::Unchecked);
    editor.ListView1->setCurrentItem(ssid);
    emit editor.ListView1->itemClicked(ssid, 0);
    editor.edtInstanceValue->setText("1;1");
    editor.edtSetValue->setText("Typed-SSID");
    editor.btnModify->click();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
    EXPECT_EQ(ssid->checkState(0), Qt::Checked) << "Modify ticks the row";
    clickNode(editor, "Channel");
    clickNode(editor, "WLANConfiguration.{i}.");
    bool kept = false;
    for (int i = 0; i < editor.ListView1->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* r = editor.ListView1->topLevelItem(i);
      kept = kept || (r->text(2) == "SSID" && r->text(3) == "Typed-SSID" && r->checkState(0) == Qt::Checked);
    }
    EXPECT_TRUE(kept) << "the typed value is still there after another object";
    editor.btnNext->click();
    editor.btnFinish->click();
  });
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Typed-SSID;");
}

TEST_F(TemplateEditor, InstanceValuesMustFitThePlaceholders) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  Boxes boxes;
  edit(form, "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:abc;",
       [&](TCfgTemplateContentForm& editor) {
         editor.cbChoice->setCurrentText("TR-098");
         clickNode(editor, "WLANConfiguration.{i}.");
         QTreeWidgetItem* ssid = row(editor.ListView1, "SSID", 1);
         ASSERT_NE(ssid, nullptr);
         editor.ListView1->setCurrentItem(ssid);
         editor.edtInstanceValue->setText("1;2;3");
         editor.btnModify->click();
         EXPECT_EQ(boxes.last(), LoadLangString(45028));
         EXPECT_EQ(ssid->checkState(0), Qt::Unchecked);
         // A value with ";" would end the line early; it is refused like an empty one.
         ssid->setCheckState(0, Qt::Unchecked);
         editor.edtInstanceValue->setText("1;2");
         editor.edtSetValue->setText("a;b");
         editor.btnModify->click();
         EXPECT_EQ(boxes.last(), LoadLangString(45026));
         // Unticked rows write nothing.
         editor.btnNext->click();
         for (int i = 0; i < editor.ListView2->topLevelItemCount(); ++i)
           editor.ListView2->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
         editor.btnFinish->click();
         EXPECT_EQ(boxes.last(), LoadLangString(5));
       });
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:abc;");
}

TEST_F(TemplateEditor, BytesThatAreNoUtf8ComeBackFromTheValueFormUnchanged) {
  const std::string content =
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Caf\xe9\xb5\xe7;";
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  form.setContentText(content);
  Boxes boxes;
  bool shown = false;
  whenReady([] { return TemplateForm && TemplateForm->isVisible(); },
            [&] {
              shown = true;
              ASSERT_EQ(TemplateForm->editControls.size(), 1u);
              TemplateForm->okButton->click();
              if (TemplateForm && TemplateForm->isVisible()) TemplateForm->cancelButton->click();
            });
  form.btnConfig->click();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
  EXPECT_EQ(form.contentText(), content);
}

// A boolean shows as the value it holds: "false" as Disable, a text that is no boolean as itself,
// refused at OK by name; a value the operator did not change comes back as written.
TEST_F(TemplateEditor, TheValueFormShowsABooleanAsItIsAndKeepsWhatWasNotChanged) {
  const std::string wifi = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n";
  struct Case {
    const char* value;
    int shown;  // index of the choice shown
    int chosen;  // index chosen before OK (-1: as shown)
    const char* stored;  // value after OK; nullptr: refused, form stays open
  } cases[] = {
      {"true", 0, -1, "true"}, {"false", 1, -1, "false"}, {"0", 1, -1, "0"},
      {"false", 1, 0, "1"},    {"maybe", 2, -1, nullptr}, {"maybe", 2, 1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " chosen " + std::to_string(c.chosen));
    TAddProvisionTemplateForm form(nullptr, &context, 1);
    const std::string content = wifi + "SetParameterValues:Enable:boolean:" + c.value + ";";
    form.setContentText(content);
    Boxes boxes;
    bool refusedAndOpen = false;
    whenReady([] { return TemplateForm && TemplateForm->isVisible(); },
              [&] {
                TTemplateForm& values = *TemplateForm;
                ASSERT_EQ(values.choiceControls.size(), 1u);
                QComboBox* choice = values.choiceControls[0];
                EXPECT_EQ(choice->currentIndex(), c.shown);
                if (c.shown == 2) EXPECT_EQ(choice->currentText(), QString(c.value));
                if (c.chosen >= 0) choice->setCurrentIndex(c.chosen);
                values.okButton->click();
                if (TemplateForm && TemplateForm->isVisible()) {
                  refusedAndOpen = true;
                  TemplateForm->cancelButton->click();
                }
              });
    form.btnConfig->click();
    if (c.stored) {
      EXPECT_FALSE(refusedAndOpen);
      EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
      EXPECT_EQ(form.contentText(), wifi + "SetParameterValues:Enable:boolean:" + c.stored + ";");
    } else {
      EXPECT_TRUE(refusedAndOpen);
      ASSERT_FALSE(boxes.texts.empty());
      EXPECT_NE(boxes.last().find(qarv::plugin::NotBooleanText("").substr(1)), std::string::npos) << boxes.last();
      EXPECT_EQ(form.contentText(), content);
    }
  }
}

TEST_F(TemplateEditor, TheValueFormKeepsItsRulesBeforeItCloses) {
  TAddProvisionTemplateForm form(nullptr, &context, 1);
  const std::string wifi = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n";
  form.setContentText(wifi + "SetParameterValues:Channel:unsignedInt:200;");
  Boxes boxes;
  whenReady([] { return TemplateForm && TemplateForm->isVisible(); },
            [&] {
              TTemplateForm& values = *TemplateForm;
              ASSERT_EQ(values.editControls.size(), 1u);
              values.okButton->click();
              // The editor's one rule: the data model's 0-255 narrowed by the value rules' 0-13.
              EXPECT_EQ(boxes.last(), qarv::plugin::OutOfRangeText("Channel", false, 0, 13));
              EXPECT_TRUE(values.isVisible());
              values.editControls[0]->setText("13");
              values.okButton->click();
            });
  form.btnConfig->click();
  EXPECT_EQ(TemplateForm, nullptr);
  EXPECT_EQ(form.contentText(), wifi + "SetParameterValues:Channel:unsignedInt:13;");

  // A template of no known class cannot be confirmed: the operator is told, Cancel keeps the text.
  form.setContentText("InternetGatewayDevice.DeviceInfo.\r\nSetParameterValues:ProvisioningCode:string:x;");
  whenReady([] { return TemplateForm && TemplateForm->isVisible(); },
            [&] {
              TemplateForm->okButton->click();
              EXPECT_EQ(boxes.last(), LoadLangString(8));
              TemplateForm->cancelButton->click();
            });
  form.btnConfig->click();
  EXPECT_TRUE(form.templateNodes.empty());
  EXPECT_EQ(form.contentText(),
            "InternetGatewayDevice.DeviceInfo.\r\nSetParameterValues:ProvisioningCode:string:x;");
}

}  // namespace
}  // namespace provision_test
