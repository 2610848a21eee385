#pragma once
// The short number text of the charts and the report: at most n characters after the point
// (the point counted), cut and never rounded.
#include <string>

namespace qarv::telemetry {

std::string doubleToString(double value, int n);

}  // namespace qarv::telemetry
