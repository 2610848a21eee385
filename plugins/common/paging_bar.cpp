#include "plugins/common/paging_bar.h"

#include <QHBoxLayout>

namespace qarv::plugin {

PagingBar::PagingBar(QWidget* parent, const PagingBarLook& look) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  if (look.prompt) {
    lblPrompt = new QLabel(this);
    row->addWidget(lblPrompt, 1);
  } else {
    Label1 = new QLabel(QStringLiteral("Total:"), this);
    lblSum = new QLabel(QStringLiteral("0"), this);
    // "Page 1 /3" in English, "第 1 /3 页" in Chinese: the text after the numbers is empty in English.
    Label2 = new QLabel(QStringLiteral("Page"), this);
    edtPage = new QLineEdit(look.page, this);
    edtPage->setFixedWidth(look.pageWidth);
    lblSumPage = new QLabel(look.pageCount, this);
    lblPage1 = new QLabel(this);
    row->addWidget(Label1);
    row->addWidget(lblSum);
    if (look.totalApart) row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{Label2, edtPage, lblSumPage, lblPage1}) row->addWidget(w);
  }
  btnHome = new QPushButton(QStringLiteral("|<"), this);
  btnPrior = new QPushButton(QStringLiteral("<"), this);
  btnNext = new QPushButton(QStringLiteral(">"), this);
  btnEnd = new QPushButton(QStringLiteral(">|"), this);
  for (QPushButton* b : {btnHome, btnPrior, btnNext, btnEnd}) {
    b->setFixedWidth(36);
    row->addWidget(b);
  }
  Each = new QLabel(QStringLiteral("Each Page"), this);
  comboPage = new QComboBox(this);
  comboPage->addItems(look.pageSizes);
  comboPage->setCurrentIndex(look.chosenSize);
  if (look.totalApart || look.prompt)
    row->addSpacing(12);
  else
    row->addStretch(1);
  row->addWidget(Each);
  row->addWidget(comboPage);
}

}  // namespace qarv::plugin
