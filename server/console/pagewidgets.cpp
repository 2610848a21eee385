#include "server/console/pagewidgets.h"

QLabel* MakeTitleBar(const QString& caption, QWidget* parent) {
  auto* title = new QLabel(caption, parent);
  title->setFixedHeight(21);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->setStyleSheet("QLabel { background: silver; color: lime; font-weight: bold; padding-left: 4px; }");
  return title;
}

QWidget* MakeBar(int height, bool silver, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setFixedHeight(height);
  if (silver) {
    bar->setAutoFillBackground(true);
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, QColor("silver"));
    bar->setPalette(p);
  }
  return bar;
}
