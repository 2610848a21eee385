#pragma once
// The statistics report's HTML as the table writers write it, in one string, with the places of
// each table's head, body rows and end marked: the window shows it a page of rows at a time (the
// document head, then of every table on the page its head, its rows of the page and its end), and
// prints the whole text.
//
// Easy to get wrong: a page repeats each table's head (caption and column headings included), so
// the marks must be set where the writers start a table, a body row and the table's end.
#include <string>
#include <string_view>
#include <vector>

class ReportDocument {
 public:
  // Texts and integers are appended with no separators of their own.
  ReportDocument& operator<<(std::string_view text) {
    text_.append(text);
    return *this;
  }
  ReportDocument& operator<<(int value);
  void reserve(size_t bytes) { text_.reserve(bytes); }

  void beginTable();
  void beginRow();
  // The body rows are done: what follows up to endTable closes the table.
  void endRows();
  void endTable();

  const std::string& text() const { return text_; }
  int rowCount() const { return rowCount_; }
  // At least one page, also for a document without rows.
  int pageCount(int rowsPerPage) const;
  // Page 1 .. pageCount: the document head, the tables with rows on the page, and after the last
  // page's tables the rest of the document (its footer). A document of one page is the whole text.
  std::string page(int page, int rowsPerPage) const;

 private:
  struct Table {
    size_t begin = 0;
    size_t bodyEnd = 0;
    size_t end = 0;
    int firstRow = 0;  // of the whole document
    std::vector<size_t> rows;
  };
  std::string text_;
  std::vector<Table> tables_;
  int rowCount_ = 0;
};
