#pragma once
// Small pieces that the admin plug-in's forms share: message boxes with text 1 as caption, the red
// mark of a required field, the owner-data report list, and the context's session values.
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <initializer_list>
#include <string>

#include "client/common/plugin_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/form_text.h"

namespace admin_forms {

using qarv::plugin::LangText;

inline constexpr unsigned kTextBoxCaption = 1;

// A box with language text `id` (or a text already made), caption text 1; the button pressed.
inline int Box(QWidget* owner, const QString& text, unsigned type) {
  return vcl::MessageBox(owner, text, LangText(kTextBoxCaption), type);
}
inline int Box(QWidget* owner, unsigned id, unsigned type) { return Box(owner, LangText(id), type); }
inline int Warn(QWidget* owner, unsigned id) { return Box(owner, id, vcl::MB_OK | vcl::MB_ICONWARNING); }
inline int Inform(QWidget* owner, unsigned id) { return Box(owner, id, vcl::MB_OK | vcl::MB_ICONINFORMATION); }

inline QLabel* RequiredMark(QWidget* parent) {
  auto* mark = new QLabel(QStringLiteral("*"), parent);
  mark->setStyleSheet(QStringLiteral("color: red;"));
  return mark;
}

// A read-only report list over `model`, whole rows selected one at a time, with these column
// widths (the last column takes what is left).
inline QTableView* NewReportList(QWidget* parent, vcl::VirtualListModel* model, std::initializer_list<int> widths) {
  auto* view = new QTableView(parent);
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(20);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setStretchLastSection(true);
  int column = 0;
  for (int width : widths) view->setColumnWidth(column++, width);
  return view;
}

// The selected row of a report list, -1 when none.
inline int SelectedRow(const QTableView* view) {
  const QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// The session values a form sends with its requests (empty texts and 0 without a context).
struct Session {
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;

  explicit Session(const PluginContext* context) {
    if (!context) return;
    hubHost = context->hubHost;
    hubPort = context->hubPort;
    loginName = context->loginName;
  }
};

}  // namespace admin_forms
