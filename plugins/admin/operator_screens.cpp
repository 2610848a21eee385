#include "plugins/admin/operator_screens.h"

#include <QApplication>
#include <QPixmap>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/Addoperatorfrm.h"
#include "plugins/admin/Addoperatorgroupfrm.h"
#include "plugins/admin/Operatoraccesslistfrm.h"
#include "plugins/admin/Operatorfrm.h"
#include "plugins/admin/Operatorgroupfrm.h"
#include "plugins/common/form_text.h"

namespace qarv::admin {

namespace {

void save(QWidget& form, const std::string& outDir, const std::string& name, bool chinese) {
  form.show();
  QApplication::processEvents();
  form.grab().save(QString::fromStdString(outDir + "/" + name + (chinese ? "_zh.png" : "_en.png")));
  form.hide();
}

const std::vector<std::string> kGroupRights = {"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_VIEW", "SYS_OM_OPER_ADD",
                                               "SYS_OM_OPER_MOD", "SYS_OM_OL", "SYS_OM_OL_VIEW", "DEV", "DEV_ADD",
                                               "DEV_TYPE", "DEV_TYPE_VIEW", "CFG", "CFG_TEMP", "CFG_TEMP_VIEW"};

}  // namespace

void RenderOperatorScreens(const std::string& outDir, bool chinese) {
  vcl::MessageBoxHook old = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  StandaloneContext ctx;
  ctx.chinese = chinese;
  ctx.loginName = "operator1";
  // The group's rights but DEV_ADD, and the administration of operators and groups: DEV_ADD and what
  // lies outside the group show as not grantable.
  ctx.rightIds = {"SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD", "SYS_OM_OPER_DEL", "SYS_OM_OPER_FRESH",
                  "SYS_OM_GRP_ADD",  "SYS_OM_GRP_MOD",  "SYS_OM_GRP_DEL",  "SYS_OM_GRP_FRESH"};
  for (const std::string& id : kGroupRights)
    if (id != "DEV_ADD") ctx.rightIds.push_back(id);
  ctx.defaultRights[1] = kGroupRights;

  TOperatorForm list(nullptr, &ctx);
  OperatorForm = &list;
  list.operators = {{11, "operator1", "Dana Field", 0, "", "", "Operators", 0, "Night shift, north branch"},
                    {12, "lab-admin", "Lee Harbor", 2, "", "", "Administrators", 1, "Lab of GW-1000 gateways"},
                    {13, "viewer07", "Sam Rivers", 1, "", "", "Guests", 0, ""}};
  list.groupNames = {"Administrators", "Operators", "Guests"};
  list.showOperators();
  save(list, outDir, "operators", chinese);

  {
    // A new operator's rights page before anything is stored: the group chosen on the first page,
    // its rights ticked but one, OK ready to store the whole operator.
    list.selectedOperatorId = 0;
    TAddOperatorForm adding(nullptr, &ctx, true);
    AddOperatorForm = &adding;
    adding.setWindowTitle(qarv::plugin::LangText(36101));
    for (QPushButton* b : {adding.btnRefreshAuth, adding.btnRefresh}) b->setEnabled(false);
    {
      const QSignalBlocker block(adding.cbOperGroup);
      adding.cbOperGroup->setCurrentIndex(1);
    }
    adding.groupEdit->setText(adding.cbOperGroup->currentText());
    adding.groupRights = kGroupRights;
    adding.BuildRightsTree();
    for (const auto& [node, id] : adding.nodeRightMap)
      if (id == "SYS_OM_OL_VIEW") node->setCheckState(0, Qt::Unchecked);  // as a click does
    adding.PageControl->setCurrentIndex(1);
    save(adding, outDir, "operator_add_rights", chinese);
    AddOperatorForm = nullptr;
  }

  list.selectedOperatorId = 12;
  list.selectedLoginName = "lab-admin";
  list.selectedGroupName = "Operators";
  list.selectedRights = {"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_VIEW", "SYS_OM_OPER_MOD", "DEV"};
  {
    TAddOperatorForm editor(nullptr, &ctx, false);
    AddOperatorForm = &editor;
    editor.setWindowTitle(qarv::plugin::LangText(36102));
    editor.edtOperLoginName->setText("lab-admin");
    editor.edtOperLoginName->setEnabled(false);
    editor.edtFullName->setText("Lee Harbor");
    editor.cbAlgoType->setCurrentIndex(2);
    editor.edtDescription->setText("Lab of GW-1000 gateways");
    {
      const QSignalBlocker block(editor.cbOperGroup);
      editor.cbOperGroup->setCurrentIndex(1);
    }
    editor.groupEdit->setText("Operators");
    save(editor, outDir, "operator_edit_account", chinese);
    editor.groupRights = kGroupRights;
    editor.BuildRightsTree();
    editor.PageControl->setCurrentIndex(1);
    save(editor, outDir, "operator_edit_rights", chinese);
    editor.accessLists = {{1, "Office LAN", "192.0.2.1", "192.0.2.254", 0, "Head office"},
                          {2, "Lab range", "198.51.100.10", "198.51.100.99", 0, "Test bench"},
                          {3, "Guest Wi-Fi", "203.0.113.1", "203.0.113.200", 1, "Refused for operators"},
                          {4, "IPv6 desk", "2001:db8:10::1", "2001:db8:10::ffff", 0, "Operators over IPv6"}};
    editor.assignedListIds = {1};
    editor.showAccessRows();
    editor.PageControl->setCurrentIndex(2);
    save(editor, outDir, "operator_edit_access", chinese);

    TOperatorAccessListForm entry(nullptr);
    OperatorAccessListForm = &entry;
    entry.edtName->setText("Branch South");
    entry.edtStartIp->setText("192.0.2.100");
    entry.edtEndIp->setText("192.0.2.160");
    entry.memDesc->setPlainText("Operators of the south branch");
    save(entry, outDir, "access_list_entry", chinese);
    OperatorAccessListForm = nullptr;
    AddOperatorForm = nullptr;
  }
  OperatorForm = nullptr;

  TOperatorGroupForm groups(nullptr, &ctx);
  OperatorGroupForm = &groups;
  groups.groups = {{1, "Administrators", 0, "Full access"},
                   {2, "Operators", 1, "Daily work on devices"},
                   {3, "Guests", 2, "Read only"}};
  groups.showGroups();
  save(groups, outDir, "operator_groups", chinese);
  {
    TAddOperatorGroupForm editor(nullptr, &ctx, true);
    editor.setWindowTitle(qarv::plugin::LangText(36501));
    editor.edtGroupName->setText("Field Engineers");
    editor.cmbManageAuth->setCurrentIndex(1);
    editor.memDescribe->setPlainText("Engineers visiting customer sites");
    save(editor, outDir, "operator_group_add", chinese);
  }
  OperatorGroupForm = nullptr;
  vcl::SetMessageBoxHook(old);
}

}  // namespace qarv::admin
