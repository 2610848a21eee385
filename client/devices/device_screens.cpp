/*
 * Draws each device form with sample values and saves its picture as a PNG. RenderDeviceScreens
 * builds the forms one after another, each in a block of its own so that it is destroyed before
 * the next one exists, and passes each to save(), which shows, grabs and hides it without running
 * it modally.
 */
#include "client/devices/device_screens.h"

#include <QApplication>
#include <cstdio>

#include "plugins/host/plugin_context.h"
#include "client/devices/Advancesearchfrm.h"
#include "client/devices/Deviceintervalfrm.h"
#include "client/devices/Exportdevicedatafrm.h"
#include "client/devices/Grouplistfrm.h"
#include "client/devices/Importdevicedatafrm.h"
#include "client/devices/Processfrm.h"
#include "client/devices/form_support.h"

namespace {

void save(QWidget* w, const std::string& outDir, const std::string& name, bool chinese) {
  w->show();
  // The events that show() queued, such as layout and painting, are handled here, before the grab
  // takes the picture.
  QApplication::processEvents();
  const std::string file = outDir + "/" + name + (chinese ? "_zh" : "_en") + ".png";
  // The path is printed after a successful save, so standard output lists just the files that were
  // written.
  if (w->grab().save(QString::fromStdString(file))) std::printf("%s\n", file.c_str());
  w->hide();
}

}  // namespace

void RenderDeviceScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  QWidget* owner = context.OwnerWindow();
  {
    TProcessForm form(owner, context, BatchInput{}, false);
    form.lblSum->setText("3");
    form.lblOperate->setText(devices::Text(31104));
    form.lblRecord->setText("2");
    form.CGauge1->setValue(66);
    save(&form, outDir, "process", chinese);
  }
  {
    TGroupListForm form(owner, &context);
    // Needs a top-level node with at least two children; its second child is then ticked,
    // otherwise the tree is drawn as it stands.
    if (form.TreeView1->topLevelItemCount() > 0 && form.TreeView1->topLevelItem(0)->childCount() > 1)
      form.setNodeTicked(form.TreeView1->topLevelItem(0)->child(1), true);
    save(&form, outDir, "grouplist", chinese);
  }
  {
    TDeviceInformSettingForm form(owner, context);
    form.edtInterval->setText("600");
    save(&form, outDir, "informinterval", chinese);
  }
  {
    TDevicePollSettingForm form(owner, context);
    form.edtInterval->setText("300");
    save(&form, outDir, "pollinterval", chinese);
  }
  {
    TExportDeviceDataForm form(owner, context, -2, "/tmp/unused.xlsx", 5, false);
    form.lblShow->setText(devices::Text(40210));
    form.CGauge1->setValue(40);
    save(&form, outDir, "exportdevices", chinese);
  }
  {
    TImportDeviceDataForm form(owner, context, "/tmp/unused.xlsx", false);
    form.CGauge1->setValue(20);
    save(&form, outDir, "importdevices", chinese);
  }
  {
    TAdvanceSearchForm form(owner, context);
    form.cbOther->setChecked(true);
    form.cbOnlineTime->setChecked(true);
    form.combContain->setCurrentIndex(0);
    // Index 1 exists from two entries on; a shorter box falls back to index 0.
    form.combDomain->setCurrentIndex(form.combDomain->count() > 1 ? 1 : 0);
    form.edtIdentifier->setText("00AABB-*");
    save(&form, outDir, "advancesearch", chinese);
  }
}
