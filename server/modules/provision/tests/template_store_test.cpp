/*
 * Calls the template record's own methods on a database connection, without server or messages,
 * and checks the rows and files they leave. An add takes the filled fields, sets the id and
 * derives the stored path from the name; reads fill a record from its row, and an update is made
 * on a record that was read first. The calls give 1 for done and 0 for failed, with a separate
 * value for a name in use. Deleting takes the row and its content file together, but must stay
 * inside the template folder.
 */
#include <gtest/gtest.h>

#include "server/modules/provision/template_store.h"
#include "server/modules/provision/tests/store_fixture.h"

namespace {

using provtest::StoreTest;
using TemplateStore = StoreTest;

// Sets what a caller supplies; id and path are left for the add to fill. The fixed time lets a
// test compare the value read back exactly.
TProvisionTemplate makeTemplate(const std::string& name, int type = 2) {
  TProvisionTemplate t;
  t.NAME = name;
  t.TYPE = type;
  t.CREATETIME = 1700000000;
  t.DESCRIPTION = "desc of " + name;
  return t;
}

TEST_F(TemplateStore, AddStoresRowWithPathFromName) {
  TProvisionTemplate t = makeTemplate("Plan");
  ASSERT_EQ(t.addProvisionTemplate(conn_), 1);
  EXPECT_GT(t.ID, 0);
  EXPECT_EQ(t.TEMPLATEDIR, "..|configtemplate|Plan.cfg");

  TProvisionTemplate back;
  // The id is all the read needs; the other fields are filled from the row.
  back.ID = t.ID;
  ASSERT_EQ(back.queryProvisionTemplateForID(conn_), 1);
  EXPECT_EQ(back.NAME, "Plan");
  EXPECT_EQ(back.TYPE, 2);
  EXPECT_EQ(back.TEMPLATEDIR, "..|configtemplate|Plan.cfg");
  EXPECT_EQ(back.CREATETIME, 1700000000);
  EXPECT_EQ(back.DESCRIPTION, "desc of Plan");
  std::string path;
  ASSERT_TRUE(back.filePath(path));
  // The leading .. stands for the root folder and each | becomes a double slash, so
  // "..|configtemplate|Plan.cfg" turns into the root followed by "//configtemplate//Plan.cfg".
  EXPECT_EQ(path, root_ + "//configtemplate//Plan.cfg");
}

TEST_F(TemplateStore, RefusedNamesWriteNothing) {
  // Besides the path characters, the empty name and one ending in a control character are refused.
  const char* names[] = {"../x", "a/b", "a\\b", "a|b", "..", "", "x\x01"};
  for (const char* n : names) {
    TProvisionTemplate t = makeTemplate(n);
    EXPECT_EQ(t.addProvisionTemplate(conn_), 0) << n;
    // An id of 0 tells the caller that no row was made.
    EXPECT_EQ(t.ID, 0) << n;
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
}

TEST_F(TemplateStore, SecondTemplateOfOneNameIsRefused) {
  TProvisionTemplate a = makeTemplate("Same"), b = makeTemplate("Same");
  ASSERT_EQ(a.addProvisionTemplate(conn_), 1);
  // A value of its own, so that a caller can tell a taken name from a refused one or a failed
  // insert.
  EXPECT_EQ(b.addProvisionTemplate(conn_), TProvisionTemplate::kNameInUse);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 1);
}

TEST_F(TemplateStore, UpdateKeepsTheTemplatesOwnFile) {
  TProvisionTemplate t = makeTemplate("Plan");
  ASSERT_EQ(t.addProvisionTemplate(conn_), 1);
  TProvisionTemplate m;
  m.ID = t.ID;
  // Read first, so that the record has the name and path of its row before single fields are
  // changed.
  ASSERT_EQ(m.queryProvisionTemplateForID(conn_), 1);
  m.TYPE = 5;
  m.CREATETIME = 1800000000;
  m.DESCRIPTION = "changed";
  ASSERT_EQ(m.updateProvisionTemplate(conn_), 1);
  EXPECT_EQ(db_->scalar("SELECT TEMPLATEDIR FROM t_device_tempalte WHERE ID=" + std::to_string(t.ID)),
            "..|configtemplate|Plan.cfg");
  // The update stores the creation time it is given. A caller that wants the old one kept must
  // leave the value it read in place.
  EXPECT_EQ(db_->scalar("SELECT CREATETIME FROM t_device_tempalte WHERE ID=" + std::to_string(t.ID)), "1800000000");
  EXPECT_EQ(db_->scalar("SELECT TYPE FROM t_device_tempalte WHERE ID=" + std::to_string(t.ID)), "5");
}

TEST_F(TemplateStore, UpdateOfAnIdWithoutRowFails) {
  // The handler reads the row for its name first; without a row the name stays empty.
  TProvisionTemplate m;
  m.ID = 4711;
  EXPECT_EQ(m.queryProvisionTemplateForID(conn_), 0);
  EXPECT_EQ(m.updateProvisionTemplate(conn_), 0);
}

// A read that finds nothing returns 0 and touches no field, so old values in a reused record do
// not mean that a row was found. The result has to be checked.
TEST_F(TemplateStore, ReadsOfMissingRowsLeaveTheRecord) {
  TProvisionTemplate t = makeTemplate("Keep");
  t.ID = 99;
  EXPECT_EQ(t.queryProvisionTemplateForID(conn_), 0);
  EXPECT_EQ(t.NAME, "Keep");
  EXPECT_EQ(t.queryDeviceConfigTemplateForTaskId(conn_, 3), 0);
  EXPECT_EQ(t.NAME, "Keep");
  std::vector<TProvisionTemplate> list;
  // An empty table is a success with an empty list; 0 is what a missing connection gives.
  EXPECT_EQ(TProvisionTemplate::queryAllProvisionTemplate(conn_, list), 1);
  EXPECT_TRUE(list.empty());
}

TEST_F(TemplateStore, TemplateOfATask) {
  TProvisionTemplate t = makeTemplate("ForTask");
  ASSERT_EQ(t.addProvisionTemplate(conn_), 1);
  // The link row alone ties a task to its template: the lookup goes from task 12 to the template
  // id and then fills the record.
  db_->exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (12, " +
            std::to_string(t.ID) + ")");
  TProvisionTemplate r;
  ASSERT_EQ(r.queryDeviceConfigTemplateForTaskId(conn_, 12), 1);
  EXPECT_EQ(r.ID, t.ID);
  EXPECT_EQ(r.NAME, "ForTask");
}

TEST_F(TemplateStore, DeleteRemovesRowAndFile) {
  TProvisionTemplate a = makeTemplate("A"), b = makeTemplate("B");
  ASSERT_EQ(a.addProvisionTemplate(conn_), 1);
  ASSERT_EQ(b.addProvisionTemplate(conn_), 1);
  // Only A gets a file, so the two deletes cover a template with content and one without.
  writeFile(templateFile("A"), "x");
  EXPECT_EQ(TProvisionTemplate::deleteForID(conn_, a.ID), 1);
  EXPECT_FALSE(exists(templateFile("A")));
  EXPECT_EQ(TProvisionTemplate::deleteForID(conn_, b.ID), 1);  // no file: still deleted
  EXPECT_EQ(TProvisionTemplate::deleteForID(conn_, b.ID), 0);  // no row any more
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
}

TEST_F(TemplateStore, DeleteNeverFollowsAStoredPathOutOfTheFolder) {
  writeFile(root_ + "/victim", "keep");
  // Inserted directly, as an add derives the path from a checked name and could not store this
  // one. Turned into a file path it would be configtemplate/../victim under the root, which is the
  // file written above. The row is still deleted and the result is 1; only the file is left alone.
  db_->exec("INSERT INTO t_device_tempalte (NAME, TEMPLATEDIR) VALUES ('evil', '..|configtemplate|..|victim')");
  const int id = std::stoi(db_->scalar("SELECT ID FROM t_device_tempalte WHERE NAME='evil'"));
  EXPECT_EQ(TProvisionTemplate::deleteForID(conn_, id), 1);
  EXPECT_EQ(readFile(root_ + "/victim"), "keep");
}

TEST_F(TemplateStore, ContentColumn) {
  db_->exec("INSERT INTO t_device_tempalte (NAME, CONTENT) VALUES ('c', REPEAT('x', 70000))");
  int id = std::stoi(db_->scalar("SELECT ID FROM t_device_tempalte WHERE NAME='c'"));
  std::string text;
  ASSERT_EQ(TProvisionTemplate::queryProvisionTemplateContent(conn_, id, text), 1);
  // Of the 70000 characters given, 65535 come back, and the result is still 1, so the caller is
  // not told that the text was cut.
  EXPECT_EQ(text.size(), 65535u);
  // The table holds one row, so the next id has none.
  int missing = id + 1;
  EXPECT_EQ(TProvisionTemplate::queryProvisionTemplateContent(conn_, missing, text), 0);
}

// A null connection is an ordinary failure for each of these calls: they return 0 instead of using
// it.
TEST_F(TemplateStore, NoConnectionGivesZero) {
  TProvisionTemplate t = makeTemplate("N");
  std::vector<TProvisionTemplate> list;
  std::string text;
  int id = 1;
  EXPECT_EQ(t.addProvisionTemplate(nullptr), 0);
  EXPECT_EQ(t.updateProvisionTemplate(nullptr), 0);
  EXPECT_EQ(t.queryProvisionTemplateForID(nullptr), 0);
  EXPECT_EQ(t.queryDeviceConfigTemplateForTaskId(nullptr, 1), 0);
  EXPECT_EQ(TProvisionTemplate::queryAllProvisionTemplate(nullptr, list), 0);
  EXPECT_EQ(TProvisionTemplate::queryProvisionTemplateContent(nullptr, id, text), 0);
  EXPECT_EQ(TProvisionTemplate::deleteForID(nullptr, 1), 0);
  EXPECT_EQ(TProvisionTemplate::deleteAll(nullptr), 0);
}

}  // namespace
