#pragma once
// A report list whose rows are asked for when they are drawn (an owner-data list view): the
// form sets the item count and a function that gives the text of a cell; no item is kept per
// row, so a list of many thousand rows costs only what is on screen.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <QTreeView>
#include <initializer_list>
#include <functional>

namespace vcl {

class VirtualListModel : public QAbstractTableModel {
 public:
  using CellFn = std::function<QString(int row, int column)>;
  // The image of a cell (a QPixmap or QIcon), or an empty value for none.
  using ImageFn = std::function<QVariant(int row, int column)>;

  VirtualListModel(QStringList headers, CellFn cell, QObject* parent = nullptr);

  void setItemCount(int count);
  int itemCount() const { return count_; }
  // Every visible row is asked for again.
  void repaint();
  void setHeaders(const QStringList& headers);
  void setImages(ImageFn image) { image_ = std::move(image); }
  // What a cell shown by its image alone says to assistive tools (Qt::AccessibleTextRole).
  void setAccessibleTexts(CellFn text) { accessible_ = std::move(text); }
  // Every non-empty cell shows its whole text as its tooltip too (for texts a column may cut).
  void setCellToolTips(bool on) { toolTips_ = on; }
  // The cell's text as the list shows it.
  QString cellText(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  CellFn cell_;
  ImageFn image_;
  CellFn accessible_;
  int count_ = 0;
  bool toolTips_ = false;
};

// Fits each of `columns` of `view` to what its title and the rows in view need: a 20-character
// serial or a long name shows whole rather than cut with "...". Never below the width the column had
// at the first call (the form's layout), so a later page of short rows narrows it back, and never
// beyond kWidestFittedColumn (or that first width): one 256-character name does not push the other
// columns out of sight, and its whole text is on hover.
inline constexpr int kWidestFittedColumn = 480;
void WidenColumnsToRows(QTableView* view, std::initializer_list<int> columns);
// The same for a tree or item list (its rows in view, its header).
void WidenColumnsToRows(QTreeView* view, std::initializer_list<int> columns);

}  // namespace vcl
