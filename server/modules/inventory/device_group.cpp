/*
 * Keeps the tree of device groups in t_device_group, each row holding its parent's id and its own
 * depth. The changing functions first check that the group or parent exists, or that the name is
 * free, then run their statement and pass its result to finish, which commits or rolls back.
 * Deleting also takes the group's devices out of it within the same transaction.
 * queryAllDeviceGroup reads the rows flat and rebuilds the tree in memory.
 */
#include "server/modules/inventory/device_group.h"

#include <map>

#include "platform/datavault/bind.h"

namespace {
// 1 found, 0 none, -1 failed.
int groupLevel(DbConnection* conn, int id, int& level) {
  if (db_query_bind(conn, "SELECT GROUPLEVEL FROM t_device_group WHERE ID = ?", id) != 0) return -1;
  bool found = db_move_next_row(conn) == 0;
  if (found) level = db_field_int(conn, 1);
  db_release_result(conn);
  return found ? 1 : 0;
}

// 1 another group has the name, 0 none, -1 failed.
int nameTaken(DbConnection* conn, const std::string& name, int exceptId) {
  if (db_query_bind(conn, "SELECT ID FROM t_device_group WHERE NAME = ? AND ID <> ?", name, exceptId) != 0) return -1;
  bool found = db_move_next_row(conn) == 0;
  db_release_result(conn);
  return found ? 1 : 0;
}

// Ends the transaction for a statement that returned `rc`: 1 committed, -1 duplicate key, 0 any
// other failure. The error number is taken before the rollback, which may replace it. The -1
// matters even after nameTaken, as another session can take the name between that check and the
// write.
int finish(DbConnection* conn, int rc) {
  if (rc != 0) {
    int err = db_get_last_errno(conn);
    db_rollback(conn);
    return err == DB_ERR_DUPLICATE_KEY ? -1 : 0;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}
}  // namespace

// "No group" is valid even without a connection; for other ids a failed query counts as not valid.
bool isValidGroupId(DbConnection* conn, int id) {
  if (id == kNoGroupId) return true;
  int level = 0;
  return conn && groupLevel(conn, id, level) == 1;
}

int addDeviceGroup(DbConnection* conn, DeviceGroup& group) {
  if (!conn) return 0;
  int level = 0;
  // A group directly under the root has level 0; one whose parent has level 2 gets 3.
  if (group.parentId != kRootGroupId) {
    int parentLevel = 0;
    if (groupLevel(conn, group.parentId, parentLevel) != 1) return 0;
    level = parentLevel + 1;
  }
  int taken = nameTaken(conn, group.name, 0);
  if (taken < 0) return 0;
  if (taken > 0) return -1;
  int rc = finish(conn, db_exec_bind(conn,
                                     "INSERT INTO t_device_group (NAME, DESCRIPTION, PARENTID, GROUPLEVEL)"
                                     " VALUES (?, ?, ?, ?)",
                                     group.name, group.description, group.parentId, level));
  // The caller's group gets its id and level only once the row is committed.
  if (rc == 1) {
    group.id = static_cast<int>(db_increase_id(conn));
    group.level = level;
  }
  return rc;
}

int modifyDeviceGroup(DbConnection* conn, int id, const std::string& name, const std::string& description) {
  if (!conn) return 0;
  int level = 0;
  if (groupLevel(conn, id, level) != 1) return 0;
  // The group's own id is excluded, so a change of description alone does not clash with its
  // unchanged name.
  int taken = nameTaken(conn, name, id);
  if (taken < 0) return 0;
  if (taken > 0) return -1;
  return finish(conn, db_exec_bind(conn, "UPDATE t_device_group SET NAME = ?, DESCRIPTION = ? WHERE ID = ?", name,
                                   description, id));
}

int deleteDeviceGroup(DbConnection* conn, int id) {
  if (!conn) return 0;
  int level = 0;
  if (groupLevel(conn, id, level) != 1) return 0;
  // A group with child groups stays: deleting it would leave its children without a place in the tree.
  if (db_query_bind(conn, "SELECT ID FROM t_device_group WHERE PARENTID = ? LIMIT 1", id) != 0) return 0;
  bool hasChildren = db_move_next_row(conn) == 0;
  db_release_result(conn);
  if (hasChildren) return 0;
  // Runs before the delete and is committed with it by finish, so a failed delete also puts the
  // devices back in their group.
  if (db_exec_bind(conn, "UPDATE t_device SET GROUPID = ? WHERE GROUPID = ?", kNoGroupId, id) != 0) {
    db_rollback(conn);
    return 0;
  }
  return finish(conn, db_exec_bind(conn, "DELETE FROM t_device_group WHERE ID = ?", id)) == 1 ? 1 : 0;
}

int queryDeviceGroup(DbConnection* conn, int id, DeviceGroup& group) {
  if (!conn ||
      db_query_bind(conn, "SELECT ID, PARENTID, NAME, GROUPLEVEL, DESCRIPTION FROM t_device_group WHERE ID = ?", id) != 0)
    return 0;
  const bool found = db_move_next_row(conn) == 0;
  if (found) {
    group.id = db_field_int(conn, 1);
    group.parentId = db_field_int(conn, 2);
    group.name = db_field_text(conn, 3);
    group.level = db_field_int(conn, 4);
    group.description = db_field_text(conn, 5);
  }
  db_release_result(conn);
  return found ? 1 : 0;
}

// Appends to `groups` without clearing it. Parents come before their children, and siblings in id
// order.
int queryAllDeviceGroup(DbConnection* conn, std::vector<DeviceGroup>& groups) {
  if (!conn) return 0;
  if (db_query(conn, "SELECT ID, PARENTID, NAME, GROUPLEVEL, DESCRIPTION FROM t_device_group ORDER BY ID") != 0)
    return 0;
  std::vector<DeviceGroup> all;
  while (db_move_next_row(conn) == 0) {
    DeviceGroup g;
    g.id = db_field_int(conn, 1);
    g.parentId = db_field_int(conn, 2);
    g.name = db_field_text(conn, 3);
    g.level = db_field_int(conn, 4);
    g.description = db_field_text(conn, 5);
    all.push_back(std::move(g));
  }
  db_release_result(conn);

  // Tree order: the clients place a group only under a parent they have already placed.
  std::multimap<int, size_t> children;  // parent id -> index, in id order within a parent
  for (size_t i = 0; i < all.size(); ++i) children.emplace(all[i].parentId, i);
  std::vector<bool> placed(all.size(), false);
  std::vector<size_t> stack;
  // Pushed in reverse so that the smallest id is popped first. With 1 and 3 under the root, and 2
  // and 4 under 1, the result is 1, 2, 4, 3.
  auto pushChildren = [&](int parent) {
    auto range = children.equal_range(parent);
    std::vector<size_t> kids;
    for (auto it = range.first; it != range.second; ++it) kids.push_back(it->second);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  pushChildren(kRootGroupId);
  while (!stack.empty()) {
    size_t i = stack.back();
    stack.pop_back();
    // Keeps a group from being listed twice, and the loop from running on, should the stored
    // parent ids lead back to a group already placed.
    if (placed[i]) continue;
    placed[i] = true;
    groups.push_back(all[i]);
    pushChildren(all[i].id);
  }
  // Groups whose chain of parents does not reach the root, such as those with a missing parent,
  // are still returned, last and in id order.
  for (size_t i = 0; i < all.size(); ++i)
    if (!placed[i]) groups.push_back(all[i]);
  return 1;
}
