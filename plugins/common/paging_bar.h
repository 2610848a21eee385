#pragma once
// The paging bar of a paged list: "Total:" and the count, the page field with the page count, the four
// page buttons and the page size choice; or, in its prompt look, one status line ("Total 5 Records,
// Current 1-5, 1/1") in place of the count and the page field. The form keeps its own handlers; the bar
// only makes and lays out the controls (ApplyPageButtons says which buttons can be pressed).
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
  QLabel* lblPrompt = nullptr;  // the prompt look's status line (else null)
  // The count and the page field (null in the prompt look).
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
  QString page{};           // the page field's first text
  int pageWidth = 50;       // the page field's width
  QString pageCount{};      // the page count's first text ("/N")
  QStringList pageSizes{};  // the page size choice
  // The total alone at the left and the page controls at the right (else everything but the page
  // size choice at the left).
  bool totalApart = false;
  bool prompt = false;  // the status line in place of the count and the page field
  int chosenSize = 0;   // the page size chosen first (index into pageSizes)
};

class PagingBar : public QWidget, public PagingControls {
 public:
  PagingBar(QWidget* parent, const PagingBarLook& look);
};

}  // namespace qarv::plugin
