#include "client/report/report_document.h"

#include <algorithm>
#include <charconv>

ReportDocument& ReportDocument::operator<<(int value) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, end);
  return *this;
}

void ReportDocument::beginTable() {
  Table t;
  t.begin = t.bodyEnd = t.end = text_.size();
  t.firstRow = rowCount_;
  tables_.push_back(std::move(t));
}

void ReportDocument::beginRow() {
  tables_.back().rows.push_back(text_.size());
  ++rowCount_;
}

void ReportDocument::endRows() { tables_.back().bodyEnd = text_.size(); }

void ReportDocument::endTable() { tables_.back().end = text_.size(); }

int ReportDocument::pageCount(int rowsPerPage) const {
  return std::max(1, (rowCount_ + rowsPerPage - 1) / rowsPerPage);
}

std::string ReportDocument::page(int page, int rowsPerPage) const {
  const int pages = pageCount(rowsPerPage);
  if (pages == 1 || tables_.empty()) return text_;
  page = std::clamp(page, 1, pages);
  const int first = (page - 1) * rowsPerPage;
  const int last = std::min(first + rowsPerPage, rowCount_);
  const bool lastPage = page == pages;
  std::string out;
  out.reserve(text_.size() / static_cast<size_t>(pages) + 65536);
  out.append(text_, 0, tables_.front().begin);
  for (const Table& t : tables_) {
    const int n = static_cast<int>(t.rows.size());
    const int from = std::max(first, t.firstRow) - t.firstRow;
    const int to = std::min(last, t.firstRow + n) - t.firstRow;
    // A table without rows stays where it stands: on the page of the row that follows it.
    const bool shown = n == 0 ? t.firstRow >= first && (t.firstRow < last || lastPage) : from < to;
    if (!shown) continue;
    auto rowStart = [&](int k) { return k < n ? t.rows[k] : t.bodyEnd; };
    const size_t headEnd = rowStart(0);
    out.append(text_, t.begin, headEnd - t.begin);
    out.append(text_, rowStart(from), rowStart(to) - rowStart(from));
    out.append(text_, t.bodyEnd, t.end - t.bodyEnd);
  }
  if (lastPage) out.append(text_, tables_.back().end, std::string::npos);
  return out;
}
