#include "platform/vcl/virtuallist.h"

#include "platform/vcl/plaintooltip.h"

#include <QHeaderView>
#include <algorithm>

namespace vcl {

VirtualListModel::VirtualListModel(QStringList headers, CellFn cell, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)), cell_(std::move(cell)) {}

void VirtualListModel::setItemCount(int count) {
  if (count < 0) count = 0;
  beginResetModel();
  count_ = count;
  endResetModel();
}

void VirtualListModel::repaint() {
  if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, columnCount() - 1));
}

void VirtualListModel::setHeaders(const QStringList& headers) {
  headers_ = headers;
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QString VirtualListModel::cellText(int row, int column) const {
  if (row < 0 || row >= count_ || column < 0 || column >= columnCount()) return {};
  return cell_ ? cell_(row, column) : QString();
}

int VirtualListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int VirtualListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant VirtualListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  if (role == Qt::DecorationRole) return image_ ? image_(index.row(), index.column()) : QVariant();
  if (role == Qt::AccessibleTextRole && accessible_) {
    const QString text = accessible_(index.row(), index.column());
    return text.isEmpty() ? QVariant() : QVariant(text);
  }
  if (role == Qt::ToolTipRole && toolTips_) {
    const QString text = cellText(index.row(), index.column());
    return text.isEmpty() ? QVariant() : QVariant(PlainToolTip(text));
  }
  if (role != Qt::DisplayRole) return {};
  return cellText(index.row(), index.column());
}

QVariant VirtualListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
    return headers_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

namespace {

void fitColumns(QAbstractItemView* view, QHeaderView* header, std::initializer_list<int> columns) {
  // The width each column had when it was first fitted, kept on the header.
  constexpr const char* kLaidOut = "vclLaidOutWidths";
  QVariantMap laidOut = header->property(kLaidOut).toMap();
  for (int c : columns) {
    const QString key = QString::number(c);
    if (!laidOut.contains(key)) laidOut.insert(key, header->sectionSize(c));
    const int floor = laidOut.value(key).toInt();
    // The view's own measure (public on the abstract view).
    const int needed = std::max(header->sectionSizeHint(c), view->sizeHintForColumn(c));
    const int width = std::clamp(needed, floor, std::max(floor, kWidestFittedColumn));
    if (width != header->sectionSize(c)) header->resizeSection(c, width);
  }
  header->setProperty(kLaidOut, laidOut);
}

}  // namespace

void WidenColumnsToRows(QTableView* view, std::initializer_list<int> columns) {
  fitColumns(view, view->horizontalHeader(), columns);
}

void WidenColumnsToRows(QTreeView* view, std::initializer_list<int> columns) { fitColumns(view, view->header(), columns); }

}  // namespace vcl
