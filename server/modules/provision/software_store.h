#pragma once
// Software library: one row of t_device_software per image, the image in the file
// ..|softwarelibrary|<name>. The record is also its own store; every operation takes the caller's
// database connection and returns 1 success, 0 failure (0 at once for no connection).
//
// The image file always carries the image's current name: a rename moves the file with the row,
// so no two rows share a file and a renamed image stays reachable. Adds, renames, deletes and the
// final step of an upload hold fileLock(), so a file never changes hands half-way.

#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class TSoftwareLibrary {
 public:
  int id = 0;
  std::string name;
  int type = 0;
  std::string version;
  int size = 0;
  std::string suitableDeviceType;
  int storageTime = 0;
  int modifyTime = 0;
  std::string description;
  std::string softwareDir;

  // Inserts the record; 1 added (the record then holds the stored row), -1 the name exists,
  // 0 failure or a name that cannot be a file name.
  int addSoftware(DbConnection* conn);
  // Writes NAME, TYPE, VERSION, SUITABLE_DEVICE_TYPE, STORAGETIME, MODIFYTIME, DESCRIPTION of the
  // row `id`; a new name moves the image file and SOFTWAREDIR with it. 0 for a refused name, a
  // name another image has, an id without a row, or a file that cannot be moved.
  int updateSoftware(DbConnection* conn);
  // Deletes the row, then its file (a missing file is no failure). 0 when there is no such row.
  static int deleteSoftwareForID(DbConnection* conn, int id);
  int querySoftwareForName(DbConnection* conn);
  int querySoftwareForID(DbConnection* conn);
  // The image linked to a software deploy task.
  int querySoftwareForTaskId(DbConnection* conn, int taskId);
  // Appends every image; 1 also for none.
  static int queryAllSoftware(DbConnection* conn, std::vector<TSoftwareLibrary>& list);
  // The row `id`, for the export.
  int exportSoftwareContent(DbConnection* conn);
  // Stored path to file path ("|" becomes "//"), appended to `result`.
  static void ParseDir(const std::string& storedDir, std::string& result);

  static std::string storedPathFor(const std::string& name);
  // The file of this record's softwareDir; false when it is not a library path of a safe name.
  bool filePath(std::string& path) const;
  static std::mutex& fileLock();
};
