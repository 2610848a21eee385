#include "platform/excel/cellvalue.h"

#include <stdio.h>

#include <cmath>

namespace excel {

CellValue CellValue::empty() {
  CellValue v;
  v.kind_ = Kind::Empty;
  return v;
}

CellValue CellValue::text(std::string value) {
  CellValue v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(value);
  return v;
}

CellValue CellValue::number(double value) {
  CellValue v;
  v.kind_ = Kind::Number;
  v.number_ = value;
  return v;
}

CellValue CellValue::boolean(bool value) {
  CellValue v;
  v.kind_ = Kind::Boolean;
  v.number_ = value ? 1 : 0;
  return v;
}

std::string CellValue::toText() const {
  switch (kind_) {
    case Kind::Null:
    case Kind::Empty:
      return {};
    case Kind::Text:
      return text_;
    case Kind::Boolean:
      return number_ != 0 ? "TRUE" : "FALSE";
    case Kind::Number:
      break;
  }
  if (!std::isfinite(number_)) return {};
  // A sheet keeps 15 significant digits; more would show binary noise ("0.30000000000000004").
  char buf[40];
  snprintf(buf, sizeof buf, "%.15g", number_);
  return buf;
}

}  // namespace excel
