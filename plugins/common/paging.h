#pragma once
// The paging bar of the plug-ins' lists: which of the four buttons ("|<", "<", ">", ">|") can be
// pressed on a page.
#include <QWidget>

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

}  // namespace qarv::plugin
