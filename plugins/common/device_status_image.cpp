#include "plugins/common/device_status_image.h"

#include <QColor>
#include <QPainter>

namespace qarv::plugin {

namespace {

QPixmap statusImage(const QColor& colour) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(3, 3, 10, 10);
  return pm;
}

}  // namespace

const QPixmap& DeviceStatusImage(int status) {
  static const QPixmap online = statusImage(QColor(40, 170, 60));
  static const QPixmap other = statusImage(QColor(160, 160, 160));
  return status == 1 ? online : other;
}

}  // namespace qarv::plugin
