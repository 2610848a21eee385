// A report list's columns fitted to the rows in view: wider for a long name, back to the form's
// width for a page of short ones, never wider than the bound.
#include <gtest/gtest.h>

#include <QTableView>

#include "platform/vcl/tests/qtapp.h"
#include "platform/vcl/virtuallist.h"

namespace {

TEST(VirtualList, ColumnsFitThePageShownWithinTheirBounds) {
  vcltest::app();
  QStringList rows;
  vcl::VirtualListModel model({"Name", "Serial"}, [&](int row, int column) {
    return column == 0 ? rows.value(row) : QStringLiteral("S");
  });
  QTableView view;
  view.setModel(&model);
  view.resize(900, 300);
  view.setColumnWidth(0, 100);
  view.setColumnWidth(1, 80);
  view.show();
  struct Page {
    const char* what;
    QStringList names;
    int least, most;  // the width of column 0 after fitting
  } pages[] = {
      {"short names keep the form's width", {"a", "b"}, 100, 100},
      {"a long name widens", {"a", QString(40, 'w')}, 101, vcl::kWidestFittedColumn - 1},
      {"a 256-character name is bounded", {QString(256, 'w')}, vcl::kWidestFittedColumn, vcl::kWidestFittedColumn},
      {"the next page of short names narrows back", {"c"}, 100, 100},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.what);
    rows = p.names;
    model.setItemCount(static_cast<int>(rows.size()));
    vcl::WidenColumnsToRows(&view, {0, 1});
    EXPECT_GE(view.columnWidth(0), p.least);
    EXPECT_LE(view.columnWidth(0), p.most);
    EXPECT_EQ(view.columnWidth(1), 80) << "a column whose rows fit keeps its width";
  }
}

}  // namespace
