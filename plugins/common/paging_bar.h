#pragma once
// The paging bar under a paged list: "Total:" and the count, the page field with the page count,
// the four page buttons and the page size choice. The form keeps its own handlers; the bar only
// makes and lays out the controls (ApplyPageButtons says which buttons can be pressed).
//
// Easy to get wrong: the bar's controls are made in tab order right where the bar is made, so a
// form makes the bar at the place its paging controls stood.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace qarv::plugin {

// The bar's controls, under the names the forms give them.
struct PagingControls {
  QLabel* Label1 = nullptr;
  QLabel* lblSum = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* edtPage = nullptr;
  QLabel* lblSumPage = nullptr;
  QLabel* lblPage1 = nullptr;
  QPushButton* btnHome = nullptr;
  QPushButton* btnPrior = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnEnd = nullptr;
  QLabel* Each = nullptr;
  QComboBox* comboPage = nullptr;
};

// What one list's bar shows before it is first filled, and how it stands.
struct PagingBarLook {
  QString page;             // the page field's first text
  int pageWidth = 50;       // the page field's width
  QString pageCount;        // the page count's first text ("/N")
  QStringList pageSizes;    // the page size choice; the first is chosen
  // The total alone at the left and the page controls at the right (else everything but the page
  // size choice at the left).
  bool totalApart = false;
};

class PagingBar : public QWidget, public PagingControls {
 public:
  PagingBar(QWidget* parent, const PagingBarLook& look);
};

}  // namespace qarv::plugin
