#pragma once
// The value of one cell as the sheet gives it: Null (no workbook), Empty (an empty cell), a text,
// a number or a truth value. Callers mostly want its text form, which is what Excel shows.

#include <string>

namespace excel {

class CellValue {
 public:
  enum class Kind { Null, Empty, Text, Number, Boolean };

  CellValue() = default;  // Null
  static CellValue empty();
  static CellValue text(std::string value);
  static CellValue number(double value);
  static CellValue boolean(bool value);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  double numberValue() const { return number_; }
  // Null and Empty give an empty text; a number its shortest exact form ("42", "1.5").
  std::string toText() const;

  bool operator==(const CellValue&) const = default;

 private:
  Kind kind_ = Kind::Null;
  std::string text_;
  double number_ = 0;
};

}  // namespace excel
