#include "plugins/admin/settings_screens.h"

#include <QApplication>
#include <QPixmap>
#include <ctime>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/Addcpeauthenticateduserfrm.h"
#include "plugins/admin/Cpeauthenticateduserfrm.h"
#include "plugins/admin/Mailserverconfigfrm.h"
#include "plugins/admin/Modifycpeauthuserfrm.h"
#include "plugins/admin/Modifypasswordfrm.h"
#include "plugins/admin/Onlineoperatorfrm.h"
#include "plugins/admin/Operationlogfrm.h"
#include "plugins/admin/Queryoperlogfrm.h"
#include "plugins/admin/Sysparameterfrm.h"
#include "plugins/admin/operlog_texts.h"

namespace qarv::admin {

namespace {

void save(QWidget& form, const std::string& outDir, const char* name, bool chinese) {
  form.show();
  QApplication::processEvents();
  form.grab().save(QString::fromStdString(outDir + "/" + name + (chinese ? "_zh.png" : "_en.png")));
  form.hide();
}

std::vector<DeviceAuthUserData> sampleUsers() {
  return {{1, "cpe-north-01", "pw-north-01", "Gateways of the north branch"},
          {2, "cpe-lab", "lab-pass-22", "Lab devices, GW-1000 test bench"},
          {3, "acs_default", "default-pw", ""},
          {4, "store-routers", "store-pw-9", "Routers of the example stores"}};
}

std::vector<OperLog> sampleLog() {
  const int now = static_cast<int>(std::time(nullptr));
  std::vector<OperLog> rows;
  const char* ops[] = {"operator1", "admin", "operator2"};
  for (int i = 0; i < 18; ++i) {
    OperLog r;
    r.ID = 100 - i;
    r.OPERATOR = ops[i % 3];
    r.IPADDRESS = "198.51.100." + std::to_string(20 + i % 4);
    r.MODULEID = 2 + i % 5;
    r.OPERTIME = now - 600 * i;
    r.OPERDESC = formatOperLogRow(i % 2 ? "60202;Office template;" : "60204;Branch North firmware;");
    r.RESULT = i % 4 == 3 ? 0 : 1;
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

void RenderAdminSettingsScreens(const std::string& outDir, const PluginContext& given, bool chinese) {
  // The forms ask the hub when they open: with no hub address they fail at once, and the boxes
  // that say so are answered here.
  vcl::MessageBoxHook old = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  StandaloneContext ctx;
  ctx.chinese = chinese;
  ctx.loginName = given.loginName.empty() ? "operator1" : given.loginName;
  ctx.operatorId = 7;
  ctx.passwordAlgorithm = 1;
  ctx.rightIds = {"SYS_SM_CPE_ADD", "SYS_SM_CPE_MOD", "SYS_SM_CPE_DEL", "SYS_SM_CPE_FRESH", "SYS_SM_PARA_OK",
                  "SYS_OM_OL_KICK", "SYS_OM_OL_FRESH", "SYS_SM_MAIL_OK", "SYS_SM_SMS_OK"};

  {
    TCPEAuthenticatedUserForm form(nullptr, &ctx);
    form.users = sampleUsers();
    form.showUsers();
    form.showTotal();
    save(form, outDir, "cpe_users", chinese);
    TAddCPEAuthenticatedUserForm add(nullptr, &ctx);
    add.edtUserName->setText("cpe-south-02");
    add.edtPassword->setText("south-pw-02");
    add.memoDesc->setPlainText("Gateways of the south branch");
    save(add, outDir, "cpe_user_add", chinese);
    TModifyCPEAuthUserForm modify(nullptr, 1, form.users[1], &ctx);
    save(modify, outDir, "cpe_user_modify", chinese);
  }
  {
    TSysParameterForm form(nullptr, &ctx);
    form.stored = SystemParam{30, 0, 10, 0, "192.0.2.30", 9090, 1, "depot-user", "depot-pw-1", 30, 120, 3600,
                              "acs-request", "request-pw", 0, 0, "general-pw-1"};
    form.showRecord();
    form.PageControl1->setCurrentIndex(0);
    save(form, outDir, "system_parameters_base", chinese);
    form.PageControl1->setCurrentIndex(1);
    save(form, outDir, "system_parameters_advanced", chinese);
  }
  {
    TOperationLogForm form(nullptr, &ctx);
    form.rows = sampleLog();
    form.total = static_cast<int>(form.rows.size());
    form.pageCount = (form.total - 1) / form.pageSize + 1;
    form.btnHomeClick();
    save(form, outDir, "operation_log", chinese);
    TQueryOperLogFrom query(nullptr);
    query.edtName->setText("operator1");
    query.edtIP->setText("198.51.100.21");
    query.cmbModule->setCurrentIndex(5);
    query.cmbResult->setCurrentIndex(1);
    save(query, outDir, "operation_log_query", chinese);
    TDetailOperationLogForm failed(nullptr);
    failed.edtName->setText("operator2");
    failed.edtIP->setText("198.51.100.23");
    failed.edtResult->setText(QString::fromStdString(operLogResultName(0)));
    failed.edtModule->setText(QString::fromStdString(operLogModuleName(4)));
    failed.edtTime->setText(QString::fromStdString(operLogTimeText(static_cast<int>(std::time(nullptr)))));
    failed.memoDesc->setPlainText(QString::fromStdString(formatOperLogRow("60202;Office template;")));
    failed.memoReason->setPlainText(QString::fromStdString(formatOperLogRow("65003")));
    save(failed, outDir, "operation_log_detail", chinese);
    // A queued reboot that the CPE refused.
    failed.edtModule->setText(QString::fromStdString(operLogModuleName(3)));
    failed.memoDesc->setPlainText(QString::fromStdString(formatOperLogRow("60110;Reboot;00AABB-SN1;")));
    failed.memoReason->setPlainText(QString::fromStdString(formatOperLogRow("65040;Fault 9001: Request denied;")));
    save(failed, outDir, "operation_log_detail_refused", chinese);
    // A queued reboot withdrawn before the device was reached.
    failed.memoReason->setPlainText(QString::fromStdString(formatOperLogRow("65060;10;")));
    save(failed, outDir, "operation_log_detail_withdrawn", chinese);
    // A name guessed from many addresses: its record a minute, with how many refusals it stands for.
    failed.edtModule->setText(QString::fromStdString(operLogModuleName(2)));
    failed.memoDesc->setPlainText(QString::fromStdString(formatOperLogRow("60001;operator2;")));
    failed.memoReason->setPlainText(QString::fromStdString(formatOperLogRow("63465;412;")));
    save(failed, outDir, "operation_log_detail_login_refusals", chinese);
    // A CPE that never answered its challenge, counted with the others of its address this minute.
    failed.edtName->setText("<system>");
    failed.edtIP->setText("198.51.100.40");
    failed.edtModule->setText(QString::fromStdString(operLogModuleName(7)));
    failed.memoDesc->setPlainText(QString::fromStdString(formatOperLogRow("60601;00AABB-SN7")));
    failed.memoReason->setPlainText(QString::fromStdString(formatOperLogRow("63474;37;")));
    save(failed, outDir, "operation_log_detail_cpe_refusals", chinese);
    TDetailOperationLogForm succeeded(nullptr);
    succeeded.edtName->setText("operator1");
    succeeded.edtIP->setText("198.51.100.20");
    succeeded.edtResult->setText(QString::fromStdString(operLogResultName(1)));
    succeeded.edtModule->setText(QString::fromStdString(operLogModuleName(4)));
    succeeded.edtTime->setText(QString::fromStdString(operLogTimeText(static_cast<int>(std::time(nullptr)) - 600)));
    succeeded.memoDesc->setPlainText(QString::fromStdString(formatOperLogRow("60204;Branch North firmware;")));
    succeeded.hideReason();
    save(succeeded, outDir, "operation_log_detail_success", chinese);
  }
  {
    TOnlineOperatorForm form(nullptr, &ctx);
    const int now = static_cast<int>(std::time(nullptr));
    form.sessions = {{7, "operator1", "3f9a0c1e5b7d4a2f9e8c6b4a2d0f1e3c", "198.51.100.20", 4000, 51324, now - 3600},
                     {9, "operator2", "a1b2c3d4e5f60718293a4b5c6d7e8f90", "198.51.100.23", 4001, 49872, now - 120},
                     {11, "admin", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "192.0.2.44", 4000, 60211, now - 86400}};
    form.showSessions();
    save(form, outDir, "online_operators", chinese);
  }
  {
    TModifyPasswordForm form(nullptr, &ctx);
    form.edtOldPasswd->setText("old-pass-1");
    save(form, outDir, "modify_password", chinese);
    TMailServerConfigForm mail(nullptr, &ctx);
    mail.edtMailSrvAddr->setText("mail.example.net");
    mail.edtSenderMailAddr->setText("acs@example.net");
    save(mail, outDir, "mail_server", chinese);
    TSMSCenterConfigForm sms(nullptr, &ctx);
    sms.edtSerialPort->setText("/dev/ttyS0");
    save(sms, outDir, "sms_centre", chinese);
  }
  vcl::SetMessageBoxHook(old);
}

}  // namespace qarv::admin
