#pragma once
// The pickers' lists by keyboard alone: once a list has the focus it has a current row, shown as the
// selected row, which Up, Down, Page Up and Page Down move; where the list's rows carry a check mark,
// Space flips the mark of that row.
//
//   qarv::plugin::KeepCurrentRow(list);                                       // a list to pick from
//   qarv::plugin::TickRowsByKeyboard(list, [this](int row) { flip(row); });   // a list of check marks
#include <functional>

class QAbstractItemView;

namespace qarv::plugin {

// The list's current row is row 0 when it takes the focus without one.
void KeepCurrentRow(QAbstractItemView* list);
// KeepCurrentRow, and Space calls `flip` with the current row of the page.
void TickRowsByKeyboard(QAbstractItemView* list, std::function<void(int row)> flip);

}  // namespace qarv::plugin
