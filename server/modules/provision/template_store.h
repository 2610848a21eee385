#pragma once
// Configuration templates: one row of t_device_tempalte per template, its content in the file
// ..|configtemplate|<NAME>.cfg. The record is also its own store; every operation takes the
// caller's database connection and returns 1 success, 0 failure (0 at once for no connection).

#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/common/change_mark.h"

class TProvisionTemplate {
 public:
  // The longest content a template holds, in its file as in CONTENT (what the template form keeps).
  static constexpr size_t kContentLimit = 65535;

  int ID = 0;
  std::string NAME;
  int TYPE = 0;
  std::string TEMPLATEDIR;
  int CREATETIME = 0;
  std::string DESCRIPTION;
  // The change counter (change_mark.h): moved on by every operator's change.
  int MODIFYSEQ = 0;

  // What an add answers for a NAME another template holds.
  static constexpr int kNameInUse = -1;

  // Refuses a NAME that cannot be a file name; sets TEMPLATEDIR from NAME; inserts; ID = new id.
  // 1 added, kNameInUse, 0 failure.
  int addProvisionTemplate(DbConnection* conn);
  // Rewrites TYPE, TEMPLATEDIR (from NAME), CREATETIME, DESCRIPTION of the row ID. A NAME that
  // cannot be a file name (also an empty one, as for an id without a row) is refused. Not compared
  // with the change counter, which it moves on.
  int updateProvisionTemplate(DbConnection* conn);
  // The same as the change of operator `modifier` at `time`, only while the row's counter is still
  // `seq` (kNoChangeCheck: whatever it is); moves the counter on. kChangedMeanwhile (who and when in
  // `mark`) when another change came first; 0 failure.
  int updateProvisionTemplate(DbConnection* conn, int seq, const std::string& modifier, long long time,
                              qarv::modules::ChangeMark& mark);
  // Fills the record from the row ID; 0 (record unchanged) when there is none.
  int queryProvisionTemplateForID(DbConnection* conn);
  // Appends every template; 1 also for none.
  static int queryAllProvisionTemplate(DbConnection* conn, std::vector<TProvisionTemplate>& list);
  // The template of a configuration deploy task.
  int queryDeviceConfigTemplateForTaskId(DbConnection* conn, int taskId);
  // CONTENT of the row `id`, at most 65535 bytes.
  static int queryProvisionTemplateContent(DbConnection* conn, int& id, std::string& content);
  // Deletes the row, then its file (a missing file is no failure). 0 when there is no such row.
  static int deleteForID(DbConnection* conn, int id);
  // Deletes every row; files stay.
  static int deleteAll(DbConnection* conn);
  // Stored path to file path ("|" becomes "//"), appended to `result`.
  static void ParseDir(const std::string& storedDir, std::string& result);

  // The stored path of a template named `name`.
  static std::string storedPathFor(const std::string& name);
  // The file of this record's TEMPLATEDIR; false when it is not a template path of a safe name.
  bool filePath(std::string& path) const;
  // Held while a template file is replaced or removed together with the read of its row.
  static std::mutex& fileLock();
};
