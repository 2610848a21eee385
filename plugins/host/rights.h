#pragma once
// Rights tables: each form that hides what an operator may not use binds right ids to its menu
// items, popup menus, buttons and tool buttons, and passes the table with the operator's ids
// to one gate. Destroying a table never destroys the elements.
#include <map>
#include <string>
#include <vector>

class QObject;

// One binding of a right id to an element. `control` is a QAction (menu item, tool button of a
// tool bar), a QMenu (popup menu) or a QWidget; it belongs to its form.
struct TMenuTable {
  QObject* control = nullptr;
  int kind = 0;  // 0 menu item, 1 popup menu, 2 visual control, 3 tool button; others untouched
};

// Right id to elements, ordered by byte-wise comparison of the ids.
using TRightsTable = std::multimap<std::string, TMenuTable>;

// The dynamic property that a popup menu's owner tests before opening it on a right click.
inline constexpr const char* kAutoPopupProperty = "qarvAutoPopup";

// Shows every element whose right id is among `rightIds` (exact, case-sensitive) and hides the
// others; a popup menu whose right is absent no longer opens on a right click.
void ApplyOperatorRights(const TRightsTable& table, const std::vector<std::string>& rightIds);
