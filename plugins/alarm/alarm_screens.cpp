#include "plugins/alarm/alarm_screens.h"

#include <QApplication>
#include <QPixmap>

#include "plugins/alarm/alarm_forms.h"

namespace qarv::alarm {

namespace {
void save(QWidget& form, const std::string& outDir, const std::string& name, bool chinese) {
  form.show();
  QApplication::processEvents();
  form.grab().save(QString::fromStdString(outDir + "/" + name + (chinese ? "_zh.png" : "_en.png")));
  form.hide();
}
}  // namespace

void RenderAlarmScreens(const std::string& outDir, bool chinese) {
  TRealTimeAlertForm realTime(nullptr, nullptr);
  save(realTime, outDir, "alarm_realtime", chinese);
  TCurrentAlertForm current(nullptr, nullptr);
  save(current, outDir, "alarm_current", chinese);
  TAllAlertForm all(nullptr, nullptr);
  save(all, outDir, "alarm_all", chinese);
  TAlertDefinitionForm definition(nullptr, nullptr);
  save(definition, outDir, "alarm_definition", chinese);
  TAlertNotificationForm notification(nullptr, nullptr);
  for (int page = 0; page < 3; ++page) {
    notification.pageNotification->setCurrentIndex(page);
    save(notification, outDir, "alarm_notification_" + std::to_string(page), chinese);
  }
  TMailNotificationForm mail(nullptr, nullptr);
  save(mail, outDir, "alarm_rule_mail", chinese);
  TSMSNotificationForm sms(nullptr, nullptr);
  save(sms, outDir, "alarm_rule_sms", chinese);
  TSMSGatewayNotificationForm gateway(nullptr, nullptr);
  save(gateway, outDir, "alarm_rule_gateway", chinese);
  TSelectAlertForm picker(nullptr, nullptr);
  save(picker, outDir, "alarm_select_alert", chinese);
}

}  // namespace qarv::alarm
