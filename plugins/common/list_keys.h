#pragma once
// The pickers' lists by keyboard alone: once a list has the focus it has a current row (the first
// when it had none), shown by the focus frame but neither selected nor ticked until the operator
// acts; Up, Down, Page Up and Page Down move it and select it; where the list's rows carry a check
// mark, Space flips the mark of that row. A list whose rows are replaced has no current row until
// it is shown again, so Space never flips a row the operator did not see current.
//
//   qarv::plugin::KeepCurrentRow(list);                                       // a list to pick from
//   qarv::plugin::TickRowsByKeyboard(list, [this](int row) { flip(row); });   // a list of check marks
#include <functional>

class QAbstractItemView;

namespace qarv::plugin {

// The list's current row is row 0, unselected, when it takes the focus without one.
void KeepCurrentRow(QAbstractItemView* list);
// KeepCurrentRow, and Space calls `flip` with the current row of the page.
void TickRowsByKeyboard(QAbstractItemView* list, std::function<void(int row)> flip);

}  // namespace qarv::plugin
