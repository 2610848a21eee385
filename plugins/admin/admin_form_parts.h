#pragma once
// Small pieces that the admin plug-in's forms share: message boxes with text 1 as caption, the red
// mark of a required field, the OK and Cancel row, the owner-data report list, the context's
// session values, and the add-or-change request of an entry dialog.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <initializer_list>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/changed_meanwhile.h"
#include "plugins/common/form_text.h"

namespace qarv::admin {

namespace admin_forms {

using qarv::plugin::LangText;

inline constexpr unsigned kTextBoxCaption = 1;
inline constexpr unsigned kTextRequestFailed = 8;
// The longest description an entry dialog sends, in bytes of UTF-8.
inline constexpr size_t kDescriptionBytes = 256;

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

// OK (the default button) and Cancel at the right of a row of their own.
inline QHBoxLayout* OkCancelRow(QWidget* form, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  ok = new QPushButton(QStringLiteral("OK"), form);
  cancel = new QPushButton(QStringLiteral("Cancel"), form);
  ok->setDefault(true);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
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

// Sends `record` off the GUI thread as a new entry (`add`, with `addRequest`) or as the change of
// entry `id` (with `modifyRequest`); each takes (host, port, login, record) and writes the reply's
// id into the record. Text 8 when the module did not take it, or who changed the entry when its
// change was refused for that (`who`, which the modify request fills); true when it took it.
template <class Record, class AddRequest, class ModifyRequest>
bool SendAddOrModify(QWidget* form, const std::string& host, int port, const std::string& login, bool add, int id,
                     Record& record, AddRequest addRequest, ModifyRequest modifyRequest,
                     const qarv::plugin::ChangedMeanwhile* who = nullptr) {
  if (!add) record.id = id;
  const int result = qarv::plugin::CallOffGuiThread(
      [&] { return add ? addRequest(host, port, login, record) : modifyRequest(host, port, login, record); });
  if (result == 1) return true;
  if (!who || !qarv::plugin::TellChangedMeanwhile(form, result, *who)) Box(form, kTextRequestFailed, vcl::MB_OK);
  return false;
}

}  // namespace admin_forms

}  // namespace qarv::admin
