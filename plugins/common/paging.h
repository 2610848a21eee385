#pragma once
// The paging bar of the plug-ins' lists: which of the four buttons ("|<", "<", ">", ">|") can be
// pressed on a page.
#include <QWidget>
#include <algorithm>

namespace qarv::plugin {

// First and previous page on every page but the first, next and last page on every page but the
// last; nothing when there is one page or none.
inline void ApplyPageButtons(QWidget* home, QWidget* prior, QWidget* next, QWidget* end, int currentPage,
                             int pageCount) {
  const bool back = pageCount > 1 && currentPage > 1;
  const bool forward = pageCount > 1 && currentPage < pageCount;
  home->setEnabled(back);
  prior->setEnabled(back);
  next->setEnabled(forward);
  end->setEnabled(forward);
}

// Moves a paged list to `page` of `total` rows: the first row shown and how many rows the page holds.
inline void GoToPage(int page, int pageSize, int total, int& currentPage, int& firstRow, int& rowsOnPage) {
  currentPage = page;
  firstRow = (page - 1) * pageSize;
  rowsOnPage = std::max(0, std::min(pageSize, total - firstRow));
}

}  // namespace qarv::plugin
