#include "tests/clientdriver/driver_commands.h"

#include <cxxabi.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <typeinfo>

#include "platform/vcl/messagebox.h"

namespace clientdriver {
namespace {

// Answers queued by "answer" for the next boxes; a box with none queued gets its first button.
std::deque<int> gAnswers;
// Boxes shown since the last "boxes": caption and text.
QStringList gBoxes;

int firstButton(unsigned type) {
  switch (type & 0xF) {
    case vcl::MB_YESNO:
    case vcl::MB_YESNOCANCEL:
      return vcl::IDYES;
    default:
      return vcl::IDOK;
  }
}

// Line breaks and tabs inside a text would break the reply's framing.
QString flat(QString text) {
  text.replace('\\', "\\\\");
  text.replace('\n', "\\n");
  text.replace('\r', "");
  text.replace('\t', "\\t");
  return text;
}

bool isShownWindow(QWidget* w) {
  return w && w->isWindow() && w->isVisible() && !qobject_cast<QMenu*>(w) &&
         w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup;
}

// The window a person would work in: the modal one, else the active one, else the newest shown.
QWidget* currentWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow(); isShownWindow(active)) return active;
  QWidget* last = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (isShownWindow(w)) last = w;
  return last;
}

// A control of the current window by object name; other shown windows after it.
QObject* find(const QString& name) {
  QWidget* window = currentWindow();
  if (!window) return nullptr;
  if (window->objectName() == name) return window;
  if (QObject* o = window->findChild<QObject*>(name)) return o;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == window || !isShownWindow(w)) continue;
    if (w->objectName() == name) return w;
    if (QObject* o = w->findChild<QObject*>(name)) return o;
  }
  return nullptr;
}

// The form's own class (most forms declare no meta-object of their own).
QString className(QWidget* w) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*w).name(), nullptr, nullptr, &status);
  const QString text = QString::fromLatin1(status == 0 && name ? name : typeid(*w).name());
  std::free(name);
  return text;
}

QString describe(QWidget* w) { return className(w) + "\t" + w->objectName() + "\t" + flat(w->windowTitle()); }

// Actions handed on and not yet returned (a modal form or a request they wait for included).
int gActionsUnderWay = 0;

// A person's action runs after the reply: a modal form it opens would hold the reply back.
void later(std::function<void()> action) {
  ++gActionsUnderWay;
  QTimer::singleShot(0, qApp, [action = std::move(action)] {
    action();
    --gActionsUnderWay;
  });
}

QString ok(const QString& payload = {}) { return "ok\t" + payload; }
QString err(const QString& reason) { return "err\t" + reason; }

QString textOf(QObject* o) {
  if (auto* w = qobject_cast<QLabel*>(o)) return w->text();
  if (auto* w = qobject_cast<QLineEdit*>(o)) return w->text();
  if (auto* w = qobject_cast<QAbstractButton*>(o)) return w->text();
  if (auto* w = qobject_cast<QComboBox*>(o)) return w->currentText();
  if (auto* w = qobject_cast<QPlainTextEdit*>(o)) return w->toPlainText();
  if (auto* w = qobject_cast<QTextEdit*>(o)) return w->toPlainText();
  if (auto* w = qobject_cast<QAbstractSpinBox*>(o)) return w->text();
  if (auto* w = qobject_cast<QTabWidget*>(o)) return w->tabText(w->currentIndex());
  if (auto* a = qobject_cast<QAction*>(o)) return a->text();
  if (auto* w = qobject_cast<QWidget*>(o)) return w->windowTitle();
  return {};
}

// Every row of a list or tree, depth first; a child row starts with one ">" per level.
void collectRows(const QAbstractItemModel* model, const QModelIndex& parent, int depth, QStringList& rows,
                 bool checks) {
  for (int r = 0; r < model->rowCount(parent); ++r) {
    QStringList cells;
    for (int c = 0; c < model->columnCount(parent); ++c) {
      const QModelIndex index = model->index(r, c, parent);
      if (checks) {
        const QVariant state = model->data(index, Qt::CheckStateRole);
        if (c == 0) cells << (state.isValid() ? QString::number(state.toInt() == Qt::Checked ? 1 : 0) : "-");
      } else {
        // A cell shown by its image alone (a device's status) is read by what it says to assistive tools.
        const QString shown = model->data(index, Qt::DisplayRole).toString();
        cells << flat(shown.isEmpty() ? model->data(index, Qt::AccessibleTextRole).toString() : shown);
      }
    }
    rows << QString(depth, '>') + cells.join('\t');
    const QModelIndex first = model->index(r, 0, parent);
    if (model->hasChildren(first)) collectRows(model, first, depth + 1, rows, checks);
  }
}

// The row whose first cell (with anyCell: any cell) reads `text`, anywhere in the model.
QModelIndex findFirstCell(const QAbstractItemModel* model, const QModelIndex& parent, const QString& text,
                          bool anyCell) {
  for (int r = 0; r < model->rowCount(parent); ++r) {
    const QModelIndex first = model->index(r, 0, parent);
    for (int c = 0; c < (anyCell ? model->columnCount(parent) : 1); ++c)
      if (model->data(model->index(r, c, parent), Qt::DisplayRole).toString() == text) return first;
    if (model->hasChildren(first))
      if (QModelIndex inner = findFirstCell(model, first, text, anyCell); inner.isValid()) return inner;
  }
  return {};
}

// The row whose first cell reads `text`; failing that, the first row with any cell that reads it
// (lists whose first column holds only check boxes).
QModelIndex findRow(const QAbstractItemModel* model, const QModelIndex& parent, const QString& text) {
  if (QModelIndex row = findFirstCell(model, parent, text, false); row.isValid()) return row;
  return findFirstCell(model, parent, text, true);
}

QString click(QObject* o, const QString& rowText = {}) {
  if (auto* v = qobject_cast<QAbstractItemView*>(o); v && v->model()) {
    // A row of a list or tree, clicked: it becomes the current and only selected row, then the
    // view's click follows (the handlers of click events, not of selection changes).
    const QModelIndex row = findRow(v->model(), {}, rowText);
    if (!row.isValid()) return err("no such row " + rowText);
    v->scrollTo(row);
    v->setCurrentIndex(row);
    if (v->selectionModel())
      v->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    later([v, at = QPersistentModelIndex(row)] {
      if (at.isValid()) emit v->clicked(at);
    });
    return ok();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    if (!b->isEnabled() || !b->isVisible()) return err("not enabled or not visible");
    later([b] { b->click(); });
    return ok();
  }
  if (auto* a = qobject_cast<QAction*>(o)) {
    if (!a->isEnabled()) return err("not enabled");
    later([a] { a->trigger(); });
    return ok();
  }
  return err("not a button or a command");
}

// Keys as a person presses them, shortcuts included, into the control's window.
QString press(QObject* o, const QString& keys) {
  auto* w = qobject_cast<QWidget*>(o);
  const QKeySequence sequence(keys);
  if (!w || sequence.isEmpty()) return err("not a control, or no keys");
  later([w, sequence] {
    w->window()->activateWindow();
    QApplication::setActiveWindow(w->window());
    QTest::keySequence(w, sequence);
  });
  return ok();
}

QString type(QObject* o, const QString& text) {
  if (auto* w = qobject_cast<QLineEdit*>(o)) {
    w->setText(text);
    emit w->textEdited(text);
    return ok();
  }
  if (auto* w = qobject_cast<QComboBox*>(o); w && w->isEditable()) {
    w->setEditText(text);
    return ok();
  }
  if (auto* w = qobject_cast<QPlainTextEdit*>(o)) return w->setPlainText(text), ok();
  if (auto* w = qobject_cast<QTextEdit*>(o)) return w->setPlainText(text), ok();
  if (auto* w = qobject_cast<QSpinBox*>(o)) return w->setValue(text.toInt()), ok();
  if (auto* w = qobject_cast<QDateTimeEdit*>(o)) {
    const QDateTime value = QDateTime::fromString(text, w->displayFormat());
    if (!value.isValid()) return err("not in the form " + w->displayFormat());
    if (qobject_cast<QTimeEdit*>(w))
      w->setTime(value.time());
    else if (qobject_cast<QDateEdit*>(w))
      w->setDate(value.date());
    else
      w->setDateTime(value);
    return ok();
  }
  return err("no text can be typed into it");
}

QString choose(QObject* o, const QString& text, const QStringList& more = {}) {
  if (auto* w = qobject_cast<QComboBox*>(o)) {
    const int i = w->findText(text);
    if (i < 0) return err("no such item");
    w->setCurrentIndex(i);
    emit w->activated(i);
    return ok();
  }
  if (auto* w = qobject_cast<QTabWidget*>(o)) {
    for (int i = 0; i < w->count(); ++i)
      if (w->tabText(i) == text) return w->setCurrentIndex(i), ok();
    return err("no such page");
  }
  if (auto* w = qobject_cast<QAbstractItemView*>(o)) {
    // Further rows join the selection, as with Ctrl held.
    for (qsizetype i = 0; i < more.size() + 1; ++i) {
      const QModelIndex row = findRow(w->model(), {}, i == 0 ? text : more[i - 1]);
      if (!row.isValid()) return err("no such row " + (i == 0 ? text : more[i - 1]));
      if (i == 0) w->setCurrentIndex(row);
      if (w->selectionModel())
        w->selectionModel()->select(row, (i == 0 ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                             QItemSelectionModel::Rows);
    }
    return ok();
  }
  return err("nothing to choose from");
}

QString tick(QObject* o, bool on, const QString& rowText) {
  if (auto* v = qobject_cast<QAbstractItemView*>(o); v && v->model()) {
    // The check box of the row whose first cell reads rowText, as a click on it would set it.
    const QModelIndex row = findRow(v->model(), {}, rowText);
    if (!row.isValid()) return err("no such row");
    if (!v->model()->setData(row, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole)) return err("no check box");
    return ok();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    if (!b->isCheckable()) return err("not a check box");
    if (b->isChecked() != on) later([b] { b->click(); });
    return ok();
  }
  if (auto* a = qobject_cast<QAction*>(o)) {
    if (a->isChecked() != on) later([a] { a->trigger(); });
    return ok();
  }
  return err("not a check box");
}

QString state(QObject* o, const QString& what) {
  if (auto* a = qobject_cast<QAction*>(o)) {
    if (what == "visible") return ok(a->isVisible() ? "1" : "0");
    if (what == "enabled") return ok(a->isEnabled() ? "1" : "0");
    return ok(a->isChecked() ? "1" : "0");
  }
  auto* w = qobject_cast<QWidget*>(o);
  if (!w) return err("not a control");
  if (what == "visible") return ok(w->isVisible() ? "1" : "0");
  if (what == "enabled") return ok(w->isEnabled() ? "1" : "0");
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return ok(b->isChecked() ? "1" : "0");
  return err("no check state");
}

// The control as it is drawn, into a PNG file.
QString image(QObject* o, const QString& path) {
  auto* w = qobject_cast<QWidget*>(o);
  if (!w) return err("not a control");
  return w->grab().toImage().save(path, "PNG") ? ok() : err("cannot write " + path);
}

// How far right a document's text reaches: its laid-out width, or a line drawn past it (a table
// cell's text wider than the cell).
double textReach(const QTextDocument* document) {
  double right = document->idealWidth();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    if (!lines) continue;
    const double left = document->documentLayout()->blockBoundingRect(block).x() - lines->boundingRect().x();
    for (int i = 0; i < lines->lineCount(); ++i)
      right = std::max(right, left + lines->lineAt(i).naturalTextRect().right());
  }
  return right;
}

// A scroll area's bar across ("h") or down ("v"): shown (1/0), maximum, page step, and how far what
// the area holds reaches that way ("-" where the area does not say). The bar reaches all of it when
// maximum + page step is at least that extent.
QString scrollBar(QObject* o, const QString& direction) {
  auto* area = qobject_cast<QAbstractScrollArea*>(o);
  if (!area || (direction != "h" && direction != "v")) return err("not a scroll area, or no direction h|v");
  const bool across = direction == "h";
  const QScrollBar* bar = across ? area->horizontalScrollBar() : area->verticalScrollBar();
  QString extent = "-";
  if (auto* text = qobject_cast<QTextEdit*>(o)) {
    extent = QString::number(std::ceil(across ? textReach(text->document()) : text->document()->size().height()));
  } else if (auto* table = qobject_cast<QTableView*>(o)) {
    extent = QString::number(across ? table->horizontalHeader()->length() : table->verticalHeader()->length());
  } else if (auto* tree = qobject_cast<QTreeView*>(o); tree && across) {
    extent = QString::number(tree->header()->length());
  } else if (auto* scroll = qobject_cast<QScrollArea*>(o); scroll && scroll->widget()) {
    extent = QString::number(across ? scroll->widget()->width() : scroll->widget()->height());
  }
  return ok(QString("%1\t%2\t%3\t%4")
                .arg(bar->isVisible() ? 1 : 0)
                .arg(bar->maximum())
                .arg(bar->pageStep())
                .arg(extent));
}

// The labels a chart's axis across ("x") or down ("y") shows, in order: a category axis's texts, a
// value axis's tick values in its label format.
QString axisLabels(QObject* o, const QString& direction) {
  auto* view = qobject_cast<QChartView*>(o);
  if (!view || !view->chart() || (direction != "x" && direction != "y")) return err("not a chart, or no axis x|y");
  const auto axes = view->chart()->axes(direction == "x" ? Qt::Horizontal : Qt::Vertical);
  if (axes.isEmpty()) return err("the chart has no such axis");
  QStringList labels;
  if (auto* a = qobject_cast<QCategoryAxis*>(axes.front())) {
    labels = a->categoriesLabels();
  } else if (auto* a = qobject_cast<QBarCategoryAxis*>(axes.front())) {
    labels = a->categories();
  } else if (auto* a = qobject_cast<QValueAxis*>(axes.front())) {
    const QByteArray format = a->labelFormat().isEmpty() ? QByteArray("%g") : a->labelFormat().toUtf8();
    auto label = [&](double v) { return QString::asprintf(format.constData(), v); };
    if (a->tickType() == QValueAxis::TicksDynamic && a->tickInterval() > 0) {
      const double step = a->tickInterval();
      for (double v = a->tickAnchor() + std::ceil((a->min() - a->tickAnchor()) / step - 1e-9) * step;
           v <= a->max() + step * 1e-9; v += step)
        labels << label(v);
    } else {
      for (int i = 0; i < a->tickCount(); ++i)
        labels << label(a->min() + (a->max() - a->min()) * i / std::max(1, a->tickCount() - 1));
    }
  } else {
    return err("an axis of a kind the driver does not read");
  }
  for (QString& l : labels) l = flat(l);
  return ok(labels.join('\x1e'));
}

// Prints what the print preview shows into a PDF file and closes the preview.
QString printPreview(const QString& path) {
  auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
  if (!dialog) return err("no print preview shown");
  auto* preview = dialog->findChild<QPrintPreviewWidget*>();
  if (!preview || !dialog->printer()) return err("the preview has no printer");
  dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
  dialog->printer()->setOutputFileName(path);
  preview->print();
  later([dialog] { dialog->reject(); });
  return ok();
}

// Picks `path` in the file dialog shown (the Qt dialog, as the client shows it without a desktop's
// own) and accepts it, as a person would by typing the whole path and pressing Enter.
QString chooseFile(const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dialog) return err("no file dialog shown");
  auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (!typed) return err("the file dialog has no file name edit");
  typed->setText(path);
  later([dialog] { QMetaObject::invokeMethod(dialog, "accept"); });
  return ok();
}

}  // namespace

void installMessageBoxHook() {
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& call) {
    gBoxes << flat(call.caption) + "\t" + flat(call.text);
    if (gAnswers.empty()) return firstButton(call.type);
    const int answer = gAnswers.front();
    gAnswers.pop_front();
    return answer;
  });
}

QString runCommand(const QStringList& words) {
  if (words.isEmpty()) return err("empty command");
  const QString& command = words[0];
  auto arg = [&](int i) { return i < words.size() ? words[i] : QString(); };
  if (command == "window") {
    QWidget* w = currentWindow();
    return w ? ok(describe(w)) : err("no window shown");
  }
  if (command == "windows") {
    QStringList all;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (isShownWindow(w)) all << describe(w);
    return ok(all.join('\x1e'));
  }
  if (command == "answer") {
    gAnswers.push_back(arg(1).toInt());
    return ok();
  }
  // How many actions of clicks and keys are under way (a hub request they wait for, a modal form they
  // opened included): a test waits for the count it saw before a Refresh before it reads the list.
  if (command == "actions") return ok(QString::number(gActionsUnderWay));
  if (command == "boxes") {
    const QString all = gBoxes.join('\x1e');
    gBoxes.clear();
    return ok(all);
  }
  if (command == "print") return printPreview(arg(1));
  if (command == "file") return chooseFile(arg(1));
  if (command == "close") {
    QWidget* w = currentWindow();
    if (!w) return err("no window shown");
    later([w] { w->close(); });
    return ok();
  }
  QObject* o = find(arg(1));
  if (!o) return err("no control named " + arg(1));
  if (command == "exists") return ok();
  if (command == "click") return click(o, arg(2));
  if (command == "type") return type(o, arg(2));
  if (command == "press") return press(o, arg(2));
  if (command == "choose") return choose(o, arg(2), words.mid(3));
  if (command == "tick") return tick(o, arg(2) == "1", arg(3));
  if (command == "image") return image(o, arg(2));
  if (command == "text") return ok(flat(textOf(o)));
  if (command == "scroll") return scrollBar(o, arg(2));
  if (command == "axis") return axisLabels(o, arg(2));
  if (command == "checked" || command == "visible" || command == "enabled") return state(o, command);
  if (command == "rows" || command == "checks") {
    auto* view = qobject_cast<QAbstractItemView*>(o);
    if (!view || !view->model()) return err("not a list");
    QStringList rows;
    collectRows(view->model(), view->rootIndex(), 0, rows, command == "checks");
    return ok(rows.join('\x1e'));
  }
  return err("unknown command " + command);
}

}  // namespace clientdriver
