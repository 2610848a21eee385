#include "plugins/telemetry/number_text.h"

#include <cmath>
#include <iomanip>
#include <sstream>

std::string doubleToString(double value, int n) {
  // Below 1e-4 the general notation switches to an exponent, and cutting its mantissa would show
  // a wrong value ("1.00" for 0.00001): such a value is zero at every width shown.
  if (value != 0 && std::fabs(value) < 1e-4) {
    if (n <= 0) return "0";
    return "0." + std::string(static_cast<size_t>(n - 1), '0');
  }
  std::ostringstream s;
  s << std::setprecision(18) << value;
  std::string text = s.str();
  const size_t point = text.find('.');
  if (point != std::string::npos && n >= 0 && text.size() > point + static_cast<size_t>(n))
    text.resize(point + static_cast<size_t>(n));
  return text;
}
