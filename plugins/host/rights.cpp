#include "plugins/host/rights.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <algorithm>

void ApplyOperatorRights(const TRightsTable& table, const std::vector<std::string>& rightIds) {
  for (const auto& [id, binding] : table) {
    if (!binding.control) continue;
    const bool granted = std::find(rightIds.begin(), rightIds.end(), id) != rightIds.end();
    switch (binding.kind) {
      case 0:
      case 2:
      case 3:
        if (auto* action = qobject_cast<QAction*>(binding.control)) {
          action->setVisible(granted);
        } else if (auto* widget = qobject_cast<QWidget*>(binding.control)) {
          widget->setVisible(granted);
        }
        break;
      case 1:
        binding.control->setProperty(kAutoPopupProperty, granted);
        break;
      default:
        break;
    }
  }
}
