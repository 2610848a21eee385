/*
 * Moves one cell's text into an editor control and back. BeginEditAt turns a viewport point into
 * an item and column, then places and fills each editor registered for that column; EndEdit relies
 * on the currentItem and currentColumn it left behind. Init must come before AddEditor, since it
 * empties the editor list.
 */
#include "plugins/inventory/Listviewex.h"

#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>

namespace qarv::inventory {

namespace {

QString controlText(QWidget* w) {
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

void setControlText(QWidget* w, const QString& text) {
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable())
      c->setEditText(text);
    else
      c->setCurrentIndex(c->findText(text));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(text);
  }
}

}  // namespace

void ListViewEx::Init(QTreeWidget* list, QWidget* owner) {
  listView = list;
  form = owner;
  currentItem = nullptr;
  columnCount = list ? list->columnCount() : 0;
  currentColumn = -1;
  editors.clear();
}

void ListViewEx::AddEditor(QWidget* control, int column) {
  editors.emplace_back(control, column);
  if (control) control->hide();
}

void ListViewEx::BeginEdit() {
  if (!listView) return;
  BeginEditAt(listView->viewport()->mapFromGlobal(QCursor::pos()));
}

void ListViewEx::BeginEditAt(QPoint hit) {
  if (!listView || !form) return;
  currentItem = listView->itemAt(hit);
  if (!currentItem) return;
  // Starts left of the viewport by the scroll offset. With offset 30 and widths 100 and 80, a hit
  // at 90 passes column 0 (ends at 70) and stops in column 1 at x = 70.
  int x = -listView->horizontalScrollBar()->value();
  int w = 0;
  int c = 0;
  for (; c < columnCount; ++c) {
    w = listView->header()->sectionSize(c);
    if (x + w >= hit.x()) break;
    x += w;
  }
  currentColumn = c;
  // The hit lies right of the last column.
  if (currentColumn == columnCount) return;
  // Clips to the visible part: x = -30 and w = 100 become 0 and 70.
  if (x < 0) {
    w += x;
    x = 0;
  }
  cellWidth = w;
  cellRect = listView->visualItemRect(currentItem);
  // In the form's coordinates, so the editors must be direct children of the form.
  editorPosition = listView->viewport()->mapTo(form, QPoint(x, cellRect.top()));
  for (auto& [control, column] : editors) {
    if (column != currentColumn || !control) continue;
    control->show();
    control->raise();
    control->setFocus();
    control->setGeometry(editorPosition.x(), editorPosition.y() - 1, cellWidth, cellRect.height() + 2);
    setControlText(control, currentItem->text(currentColumn));
  }
}

void ListViewEx::EndEdit() {
  if (!currentItem) return;
  for (auto& [control, column] : editors) {
    if (column != currentColumn || !control) continue;
    control->hide();
    // An item may hold fewer texts than the list has columns: with 2, columns up to 65 are still
    // written.
    if (column < 0 || column >= currentItem->columnCount() + 64) continue;
    currentItem->setText(column, controlText(control));
  }
}

}  // namespace qarv::inventory
