/*
 * Keeps the rows of t_device_software and the image files on disk in step. Reads go through
 * kSelect and readRow(), so a record is filled the same way whichever query found it. Adding,
 * updating and deleting hold fileLock() from their first look at the table to their last touch of
 * the disk. Deletions of files wait until the row's change is committed, while a rename is done
 * before the commit, so that a failure on either side can still be undone on the other.
 */
#include "server/modules/provision/software_store.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/datavault/bind.h"
#include "server/modules/provision/paths.h"

namespace {

// Columns in table order; rows are read by position.
constexpr const char* kSelect =
    "SELECT s.ID, s.NAME, s.TYPE, s.VERSION, s.SOFTWAREDIR, s.SIZE, s.SUITABLE_DEVICE_TYPE, s.STORAGETIME, "
    "s.MODIFYTIME, s.DESCRIPTION FROM t_device_software s ";

// Positions count from 1 and follow the column list of kSelect. A column put in the middle of one
// must be put at the same place in the other, or the later fields take their neighbours' values.
void readRow(DbConnection* conn, TSoftwareLibrary& s) {
  s.id = db_field_int(conn, 1);
  s.name = db_field_text(conn, 2);
  s.type = db_field_int(conn, 3);
  s.version = db_field_text(conn, 4);
  s.softwareDir = db_field_text(conn, 5);
  s.size = db_field_int(conn, 6);
  s.suitableDeviceType = db_field_text(conn, 7);
  s.storageTime = db_field_int(conn, 8);
  s.modifyTime = db_field_int(conn, 9);
  s.description = db_field_text(conn, 10);
}

// Binds `args` to the question marks of `tail` in order. The result is 0 both for a failed query
// and for no row, and `s` is then unchanged. An argument may be a field of `s` itself, because the
// query is run before readRow() overwrites it.
template <class... A>
int queryOne(DbConnection* conn, TSoftwareLibrary& s, const std::string& tail, const A&... args) {
  if (!conn) return 0;
  const std::string sql = kSelect + tail;
  if (db_query_bind(conn, sql.c_str(), args...) != 0) return 0;
  int found = 0;
  if (db_move_next_row(conn) == 0) {
    readRow(conn, s);
    found = 1;
  }
  db_release_result(conn);
  return found;
}

}  // namespace

// One mutex for the whole process, built at the first call. It is not recursive: code that holds
// it must not call addSoftware(), updateSoftware() or deleteSoftwareForID(), while the query
// methods take no lock and may be called.
std::mutex& TSoftwareLibrary::fileLock() {
  static std::mutex lock;
  return lock;
}

std::string TSoftwareLibrary::storedPathFor(const std::string& name) {
  return provision::storedPathOf(provision::kSoftwareFolder, name);
}

bool TSoftwareLibrary::filePath(std::string& path) const {
  return provision::libraryFilePath(softwareDir, provision::kSoftwareFolder, path);
}

// The INSERT leaves out ID, so the closing query by name is what gives the record the ID the
// database chose.
int TSoftwareLibrary::addSoftware(DbConnection* conn) {
  if (!conn || !provision::isSafeFileName(name)) return 0;
  std::lock_guard<std::mutex> guard(fileLock());
  if (db_query_bind(conn, "SELECT ID FROM t_device_software WHERE NAME = ?", name) != 0) return 0;
  const bool exists = db_move_next_row(conn) == 0;
  db_release_result(conn);
  if (exists) return -1;
  softwareDir = storedPathFor(name);
  if (db_exec_bind(conn,
                   "INSERT INTO t_device_software (NAME, TYPE, VERSION, SOFTWAREDIR, SIZE, SUITABLE_DEVICE_TYPE, "
                   "STORAGETIME, MODIFYTIME, DESCRIPTION) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   name, type, version, softwareDir, size, suitableDeviceType, storageTime, modifyTime,
                   description) != 0) {
    // Another process may have added the name between the test and the insert.
    const int result = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? -1 : 0;
    // The error number is read before this rollback, which is a further call on the connection and
    // could replace it.
    db_rollback(conn);
    return result;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  // No row owns a file of this name: whatever lies there is left from an earlier image.
  std::string path;
  // Done after the commit, so a refused insert removes no file. The result of unlink is not looked
  // at, since normally there is nothing to remove.
  if (filePath(path)) unlink(path.c_str());
  return querySoftwareForName(conn);
}

int TSoftwareLibrary::updateSoftware(DbConnection* conn) {
  if (!conn || !provision::isSafeFileName(name)) return 0;
  std::lock_guard<std::mutex> guard(fileLock());
  // The old row is read into a record of its own, because a query on this one would overwrite the
  // values to be stored.
  TSoftwareLibrary stored;
  stored.id = id;
  if (stored.querySoftwareForID(conn) != 1) return 0;

  std::string oldPath, newPath;
  const bool renamed = stored.name != name;
  // A row whose path is not of the library's form keeps it; its file is not ours to move.
  const bool moveFile = renamed && stored.filePath(oldPath);
  // Without a move the stored path is written back, so a softwareDir set by the caller has no
  // effect.
  const std::string newDir = moveFile ? storedPathFor(name) : stored.softwareDir;
  if (db_exec_bind(conn,
                   "UPDATE t_device_software SET NAME = ?, TYPE = ?, VERSION = ?, SOFTWAREDIR = ?, "
                   "SUITABLE_DEVICE_TYPE = ?, STORAGETIME = ?, MODIFYTIME = ?, DESCRIPTION = ? WHERE ID = ?",
                   name, type, version, newDir, suitableDeviceType, storageTime, modifyTime, description, id) != 0) {
    db_rollback(conn);
    return 0;
  }
  // The update holds the new name in the table's unique key, so no other row can own newPath.
  bool moved = false;
  if (moveFile) {
    provision::libraryFilePath(newDir, provision::kSoftwareFolder, newPath);
    // Renaming "a.bin" to "b.bin" updates the row, moves the file, then commits. If the move
    // fails, the row is rolled back; if the commit fails, the file goes back to "a.bin". ENOENT is
    // let pass, as a row can exist before its image is uploaded.
    if (std::rename(oldPath.c_str(), newPath.c_str()) == 0) {
      moved = true;
    } else if (errno != ENOENT) {
      db_rollback(conn);
      return 0;
    }
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    if (moved) std::rename(newPath.c_str(), oldPath.c_str());
    return 0;
  }
  softwareDir = newDir;
  // SIZE is not in the UPDATE, so the record takes the stored value in place of the caller's.
  size = stored.size;
  return 1;
}

int TSoftwareLibrary::deleteSoftwareForID(DbConnection* conn, int id) {
  if (!conn) return 0;
  std::lock_guard<std::mutex> guard(fileLock());
  // The row is read before it is deleted because its path is needed afterwards to find the file.
  TSoftwareLibrary row;
  row.id = id;
  if (row.querySoftwareForID(conn) != 1) return 0;
  if (db_exec_bind(conn, "DELETE FROM t_device_software WHERE ID = ?", id) != 0) {
    db_rollback(conn);
    return 0;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  std::string path;
  // A row whose path is not of the library's form loses its row alone; filePath() refuses and no
  // file is touched.
  if (row.filePath(path)) unlink(path.c_str());
  return 1;
}

int TSoftwareLibrary::querySoftwareForName(DbConnection* conn) {
  return queryOne(conn, *this, "WHERE s.NAME = ? ORDER BY s.ID LIMIT 1", name);
}

int TSoftwareLibrary::querySoftwareForID(DbConnection* conn) {
  return queryOne(conn, *this, "WHERE s.ID = ?", id);
}

// The tail can start with JOIN because kSelect ends with the alias `s` and a space. Of several
// linked images the one with the lowest ID is taken.
int TSoftwareLibrary::querySoftwareForTaskId(DbConnection* conn, int taskId) {
  return queryOne(conn, *this,
                  "JOIN t_deploy_device_software d ON s.ID = d.DEVICE_SOFTWARE_ID WHERE d.DEPLOY_TASK_ID = ? "
                  "ORDER BY s.ID LIMIT 1",
                  taskId);
}

// Entries already in `list` stay, and a query that fails adds none.
int TSoftwareLibrary::queryAllSoftware(DbConnection* conn, std::vector<TSoftwareLibrary>& list) {
  if (!conn) return 0;
  const std::string sql = std::string(kSelect) + "ORDER BY s.ID";
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) {
    TSoftwareLibrary s;
    readRow(conn, s);
    list.push_back(std::move(s));
  }
  db_release_result(conn);
  return 1;
}

int TSoftwareLibrary::exportSoftwareContent(DbConnection* conn) { return querySoftwareForID(conn); }

void TSoftwareLibrary::ParseDir(const std::string& storedDir, std::string& result) {
  parseDir(storedDir, result);
}
