#pragma once
// The two pictures of a data-model tree: a folder for objects, a dot for parameters.
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace qarv::plugin {

inline QIcon DataModelNodeIcon(bool object) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (object) {
    p.setPen(QColor(150, 110, 20));
    p.setBrush(QColor(240, 200, 90));
    p.drawRect(1, 4, 13, 10);
    p.drawRect(1, 2, 6, 3);
  } else {
    p.setPen(QColor(40, 80, 150));
    p.setBrush(QColor(120, 170, 230));
    p.drawEllipse(4, 4, 8, 8);
  }
  return QIcon(pm);
}

}  // namespace qarv::plugin
