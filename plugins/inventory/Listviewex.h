#pragma once
// In-place editing of one cell of a report list: a click on a cell of a column with a registered
// editor shows the editor exactly over the cell with the cell's text; when the editor loses the
// focus its text goes back into the cell.
// Easy to get wrong: the hit column is found from the visible column edges, so a column scrolled
// partly out of view on the left gets an editor as wide as its visible part.
#include <QPoint>
#include <QRect>
#include <utility>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace qarv::inventory {

struct ListViewEx {
  QTreeWidget* listView = nullptr;
  QWidget* form = nullptr;
  QTreeWidgetItem* currentItem = nullptr;
  int columnCount = 0;
  int currentColumn = -1;
  std::vector<std::pair<QWidget*, int>> editors;  // control and column, in registration order
  int cellWidth = 0;
  QRect cellRect;
  QPoint editorPosition;

  // Binds the list and its form, reads the column count and forgets every registered editor.
  void Init(QTreeWidget* list, QWidget* owner);
  // Registers `control` as editor of `column` (0 = the item caption) and hides it.
  void AddEditor(QWidget* control, int column);
  // The cell under the mouse cursor.
  void BeginEdit();
  // The cell at `point` of the list's viewport.
  void BeginEditAt(QPoint point);
  void EndEdit();
};

}  // namespace qarv::inventory
