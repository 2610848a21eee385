#include "plugins/common/list_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QItemSelectionModel>

namespace qarv::plugin {

namespace {

class ListKeys : public QObject {
 public:
  ListKeys(QAbstractItemView* list, std::function<void(int)> flip) : QObject(list), list_(list), flip_(std::move(flip)) {
    list->installEventFilter(this);
    list->setTabKeyNavigation(false);  // Tab goes on to the next control; the arrows move in the list
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != list_) return false;
    if (event->type() == QEvent::FocusIn) {
      const QAbstractItemModel* model = list_->model();
      // Shown as the current row, not selected and not ticked: only the operator's act does that.
      if (model && model->rowCount() > 0 && !list_->currentIndex().isValid() && list_->selectionModel())
        list_->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
      return false;
    }
    if (event->type() != QEvent::KeyPress || !flip_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || key->modifiers() != Qt::NoModifier) return false;
    if (list_->currentIndex().isValid()) flip_(list_->currentIndex().row());
    return true;
  }

 private:
  QAbstractItemView* list_;
  std::function<void(int)> flip_;
};

}  // namespace

void KeepCurrentRow(QAbstractItemView* list) { new ListKeys(list, nullptr); }

void TickRowsByKeyboard(QAbstractItemView* list, std::function<void(int row)> flip) { new ListKeys(list, std::move(flip)); }

}  // namespace qarv::plugin
