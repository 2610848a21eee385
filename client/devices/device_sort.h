#pragma once
// The orders of the main window's device list: a sort code picks the column (0-9) and, with 256
// added, the descending direction. Texts compare byte by byte as unsigned bytes, with no case
// folding or locale, so "Z" goes before "a" and "10.0.0.10" before "10.0.0.9".

#include <vector>

#include "plugins/host/device_records.h"

// Whether a goes before b.
using DeviceLess = bool (*)(const DeviceData& a, const DeviceData& b);

// The rule of a sort code; null for a code that names no column.
DeviceLess DeviceSortRule(int sortCode);

// Orders the rows by the code's rule (equal keys in no defined order); a code without a rule
// leaves them as they are.
void SortDevices(std::vector<DeviceData>& rows, int sortCode);
