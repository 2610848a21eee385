#include "plugins/provision/template_screens.h"

#include <QApplication>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_export.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/Cfgtemplatecontentfrm.h"
#include "plugins/provision/Configtemplatelibraryfrm.h"
#include "plugins/provision/Templatefrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/provision_forms.h"

namespace qarv::provision {

namespace {

const char* kWlanContent =
    "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n"
    "SetParameterValues:SSID:string:Example-Office;\r\n"
    "SetParameterValues:Enable:boolean:1;\r\n"
    "SetParameterValues:Channel:unsignedInt:6;\r\n"
    "SetParameterValues:BeaconType:string:WPAand11i;";

void sampleTemplates() {
  auto* cache = GTemplateDeque::getInstance();
  cache->clear();
  const char* names[] = {"wlan-office", "wlan-guest", "lan-dhcp", "ntp-europe", "pppoe-home", "gw1000-backup"};
  const char* descriptions[] = {"Office wireless network of the example line", "Guest network, 2.4 GHz only",
                                "DHCP pool of the LAN side", "Time servers of the example region",
                                "PPPoE account template", "Saved configuration of a GW-1000"};
  for (int i = 0; i < 6; ++i) {
    DevTemplateData t;
    t.id = i + 1;
    t.name = names[i];
    t.type = i == 5 ? 1 : 0;
    t.createTime = 1767225600 + i * 86400 + 3600 * 9;
    t.description = descriptions[i];
    cache->addTemplate(true, t);
  }
}

}  // namespace

void RenderTemplateScreens(const std::string& outDir, PluginContext& client, bool chinese) {
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  auto save = [&](QWidget& w, const char* name) { SaveFormPicture(w, outDir, name, chinese); };
  // An address that refuses at once, every right of the library, and no boxes.
  StandaloneContext context;
  context.CopyForScreens(client, chinese);
  for (const char* r : {"CFG_TEMP_ADD", "CFG_TEMP_MOD", "CFG_TEMP_DEL", "CFG_TEMP_EX", "CFG_TEMP_DP", "CFG_TEMP_FRESH"})
    context.rightIds.push_back(r);
  auto quiet = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });

  {
    TConfigTemplateLibraryForm library(nullptr, &context);
    sampleTemplates();
    library.visibleCount = 6;
    library.showTemplatePage();
    library.showTotal();
    library.showPageCount();
    library.updatePageButtons();
    library.ListView1->selectRow(0);
    save(library, "template_library");
  }
  {
    TAddProvisionTemplateForm add(nullptr, &context, 1);
    AddProvisionTemplateForm = &add;
    add.edtName->setText("wlan-office");
    add.setContentText(kWlanContent);
    add.memDesc->setPlainText("Office wireless network of the example line");
    save(add, "template_add");

    TAddProvisionTemplateForm modify(nullptr, &context, 0);
    modify.edtName->setText("gw1000-backup");
    modify.edtName->setEnabled(false);
    {
      QSignalBlocker block(modify.combType);
      modify.combType->setCurrentIndex(1);
    }
    modify.btnEdit->setEnabled(false);
    modify.memContent->setPlainText("/home/operator/configs/gw1000-backup.cfg");
    modify.memDesc->setPlainText("Saved configuration of a GW-1000");
    save(modify, "template_modify");

    // The editor over the first data model, on the wireless object, with the content's entries.
    GTemplateContentMap::getInstance()->clear();
    add.parseContent(false);
    {
      TCfgTemplateContentForm editor(&add);
      editor.cbChoice->setCurrentText("TR-098");
      editor.combOperator->setCurrentText("SetParameterValues");
      editor.tvNode->expandAll();
      for (QTreeWidgetItemIterator it(editor.tvNode); *it; ++it) {
        if ((*it)->text(0).endsWith("WLANConfiguration.{i}.")) {
          editor.tvNode->setCurrentItem(*it);
          editor.tvNode->scrollToItem(*it);
          editor.tvNodeClick();
          break;
        }
      }
      editor.edtInstanceValue->setText("1;");
      if (editor.ListView1->topLevelItemCount() > 0) {
        editor.ListView1->setCurrentItem(editor.ListView1->topLevelItem(0));
        editor.ListView1Click();
      }
      save(editor, "template_editor_select");
      // A parameter the template holds: the data-model row, selected, above the template's row.
      for (QTreeWidgetItemIterator it(editor.tvNode); *it; ++it) {
        if ((*it)->text(0) == "SSID" && (*it)->parent() && (*it)->parent()->text(0).endsWith("WLANConfiguration.{i}.")) {
          editor.tvNode->setCurrentItem(*it);
          editor.tvNodeClick();
          break;
        }
      }
      save(editor, "template_editor_instance");
      editor.btnNextClick();
      if (editor.ListView2->topLevelItemCount() > 0) {
        editor.ListView2->setCurrentItem(editor.ListView2->topLevelItem(0));
        editor.ListView2Click();
      }
      save(editor, "template_editor_chosen");
    }
    {
      add.templateNodes.clear();
      TTemplateForm values(&add, &add);
      save(values, "template_values");
    }
    AddProvisionTemplateForm = nullptr;
  }
  GTemplateDeque::releaseInstance();
}

}  // namespace qarv::provision
