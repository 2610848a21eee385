#pragma once
// The device spreadsheet: the layout the export writes and the import reads back (one header row
// of eleven texts, then one device a row), and the small rules both sides share.
#include <map>
#include <string>
#include <vector>

#include "plugins/host/device_records.h"

class PluginContext;

inline constexpr int kSheetColumns = 11;
// Language text ids of the header cells, column 1 to 11.
inline constexpr unsigned kSheetHeaderIds[kSheetColumns] = {40137, 40103, 40104, 40106, 40107, 30007,
                                                            40105, 30009, 30010, 30011, 30012};

// The group path of the device list: names from the top-level group down, joined by "/"; language
// text 3 for an id without a node; empty for -1. Built from the tree on the GUI thread.
std::string GroupPathText(const PluginContext& ctx, int groupId);
// The path of every group of the tree, by id (GUI thread), for a worker that must not read the tree.
std::map<int, std::string> GroupPaths(const PluginContext& ctx);

// The cells of one device row, column 1 (the running number) to 11.
std::vector<std::string> DeviceSheetRow(int number, const DeviceData& d, const std::map<int, std::string>& paths);

// A file name for the export, the workbook being .xlsx: a name ending so already (in any case)
// stays, a typed ".xls" (in any case) becomes ".xlsx", any other name gets ".xlsx" appended, so
// that no name ends in two extensions ("a.xls" -> "a.xlsx", "v1.2" -> "v1.2.xlsx").
std::string ExportFileName(const std::string& chosen);

// The group named by an import's group cell: the text after its last "/", looked up among the
// node texts in ascending id (`namesById`, root -2 and "no group" -1 included); -1 when none has
// it. The root's name gives -1 too: -2 is no group of the module's.
int ImportGroupId(const std::string& cell, const std::map<int, std::string>& namesById);

// The import's closing text: the devices added, those already in the inventory (counted apart,
// not as failed), the failed rows and all rows; then a line for the failed rows that the server
// refused or left unanswered. `refusedHere`: failed rows never sent (said in a box of their own).
std::string ImportSummary(int rows, int accepted, int existing, int refusedHere = 0);
