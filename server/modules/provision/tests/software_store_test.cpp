#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server/modules/provision/software_store.h"
#include "server/modules/provision/tests/store_fixture.h"

namespace {

using provtest::StoreTest;
using SoftwareStore = StoreTest;

TSoftwareLibrary makeImage(const std::string& name, int size = 10) {
  TSoftwareLibrary s;
  s.name = name;
  s.type = 2;
  s.version = "1.0";
  s.size = size;
  s.suitableDeviceType = "GW-1000";
  s.storageTime = 1700000000;
  s.modifyTime = 1700000001;
  s.description = "image " + name;
  return s;
}

TEST_F(SoftwareStore, AddStoresRowAndReadsItBack) {
  TSoftwareLibrary s = makeImage("fw.bin", 4051);
  ASSERT_EQ(s.addSoftware(conn_), 1);
  EXPECT_GT(s.id, 0);
  EXPECT_EQ(s.softwareDir, "..|softwarelibrary|fw.bin");
  std::string path;
  ASSERT_TRUE(s.filePath(path));
  EXPECT_EQ(path, root_ + "//softwarelibrary//fw.bin");

  TSoftwareLibrary r;
  r.id = s.id;
  ASSERT_EQ(r.querySoftwareForID(conn_), 1);
  EXPECT_EQ(r.name, "fw.bin");
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.version, "1.0");
  EXPECT_EQ(r.size, 4051);
  EXPECT_EQ(r.suitableDeviceType, "GW-1000");
  EXPECT_EQ(r.storageTime, 1700000000);
  EXPECT_EQ(r.modifyTime, 1700000001);
  EXPECT_EQ(r.description, "image fw.bin");
}

TEST_F(SoftwareStore, LongTextsComeBackWhole) {
  TSoftwareLibrary s = makeImage(std::string(64, 'n'));
  s.version = std::string(64, 'v');
  s.description = std::string(256, 'd');
  s.suitableDeviceType = std::string(256, 't');
  ASSERT_EQ(s.addSoftware(conn_), 1);
  TSoftwareLibrary r;
  r.id = s.id;
  ASSERT_EQ(r.querySoftwareForID(conn_), 1);
  EXPECT_EQ(r.name, std::string(64, 'n'));
  EXPECT_EQ(r.softwareDir, "..|softwarelibrary|" + std::string(64, 'n'));
  EXPECT_EQ(r.version, std::string(64, 'v'));
  EXPECT_EQ(r.description, std::string(256, 'd'));
  EXPECT_EQ(r.suitableDeviceType, std::string(256, 't'));
}

TEST_F(SoftwareStore, ExistingNameGivesMinusOne) {
  TSoftwareLibrary a = makeImage("fw"), b = makeImage("fw"), c = makeImage("FW");
  ASSERT_EQ(a.addSoftware(conn_), 1);
  EXPECT_EQ(b.addSoftware(conn_), -1);
  EXPECT_EQ(b.id, 0);
  EXPECT_EQ(c.addSoftware(conn_), -1);  // names compare without case, as the table's key does
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 1);
}

TEST_F(SoftwareStore, ConcurrentAddsOfOneNameStoreOneRow) {
  constexpr int kThreads = 6;
  std::vector<int> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      DbConnection* c = db_get_connection(pool_);
      TSoftwareLibrary s = makeImage("race");
      results[i] = s.addSoftware(c);
      db_free_connection(pool_, c);
    });
  }
  for (auto& t : threads) t.join();
  int added = 0, existed = 0;
  for (int r : results) (r == 1 ? added : r == -1 ? existed : r) += 1;
  EXPECT_EQ(added, 1);
  EXPECT_EQ(existed, kThreads - 1);
}

TEST_F(SoftwareStore, RefusedNamesChangeNothing) {
  TSoftwareLibrary good = makeImage("good");
  ASSERT_EQ(good.addSoftware(conn_), 1);
  const char* names[] = {"a/b", "a\\b", "a|b", "..", "../etc", "", ".", "x\ny"};
  for (const char* n : names) {
    TSoftwareLibrary s = makeImage(n);
    EXPECT_EQ(s.addSoftware(conn_), 0) << n;
    TSoftwareLibrary m = good;
    m.name = n;
    EXPECT_EQ(m.updateSoftware(conn_), 0) << n;
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 1);
  EXPECT_EQ(db_->scalar("SELECT NAME FROM t_device_software"), "good");
}

TEST_F(SoftwareStore, RenameMovesTheFileWithTheRow) {
  TSoftwareLibrary s = makeImage("old.bin");
  ASSERT_EQ(s.addSoftware(conn_), 1);
  writeFile(softwareFile("old.bin"), "image bytes");
  s.name = "new.bin";
  s.version = "2.0";
  ASSERT_EQ(s.updateSoftware(conn_), 1);
  EXPECT_EQ(s.softwareDir, "..|softwarelibrary|new.bin");
  EXPECT_FALSE(exists(softwareFile("old.bin")));
  EXPECT_EQ(readFile(softwareFile("new.bin")), "image bytes");

  TSoftwareLibrary byName;
  byName.name = "new.bin";
  ASSERT_EQ(byName.querySoftwareForName(conn_), 1);
  EXPECT_EQ(byName.id, s.id);
  EXPECT_EQ(byName.version, "2.0");
  EXPECT_EQ(byName.softwareDir, "..|softwarelibrary|new.bin");

  // A new image under the old name gets a file of its own.
  TSoftwareLibrary again = makeImage("old.bin");
  ASSERT_EQ(again.addSoftware(conn_), 1);
  EXPECT_NE(again.softwareDir, byName.softwareDir);
}

TEST_F(SoftwareStore, RenameOntoAnotherImagesNameFailsAndKeepsBothFiles) {
  TSoftwareLibrary a = makeImage("a"), b = makeImage("b");
  ASSERT_EQ(a.addSoftware(conn_), 1);
  ASSERT_EQ(b.addSoftware(conn_), 1);
  writeFile(softwareFile("a"), "AAA");
  writeFile(softwareFile("b"), "BBB");
  a.name = "b";
  EXPECT_EQ(a.updateSoftware(conn_), 0);
  EXPECT_EQ(readFile(softwareFile("a")), "AAA");
  EXPECT_EQ(readFile(softwareFile("b")), "BBB");
  EXPECT_EQ(db_->scalar("SELECT SOFTWAREDIR FROM t_device_software WHERE ID=" + std::to_string(a.id)),
            "..|softwarelibrary|a");
}

TEST_F(SoftwareStore, UpdateOfAnIdWithoutRowFails) {
  TSoftwareLibrary s = makeImage("ghost");
  s.id = 777;
  EXPECT_EQ(s.updateSoftware(conn_), 0);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 0);
}

TEST_F(SoftwareStore, UpdateKeepsSizeAndPathWhenTheNameStays) {
  TSoftwareLibrary s = makeImage("same", 123);
  ASSERT_EQ(s.addSoftware(conn_), 1);
  writeFile(softwareFile("same"), "x");
  TSoftwareLibrary m = makeImage("same", 999);
  m.id = s.id;
  m.description = "new text";
  ASSERT_EQ(m.updateSoftware(conn_), 1);
  EXPECT_EQ(db_->scalar("SELECT SIZE FROM t_device_software WHERE ID=" + std::to_string(s.id)), "123");
  EXPECT_EQ(db_->scalar("SELECT DESCRIPTION FROM t_device_software WHERE ID=" + std::to_string(s.id)), "new text");
  EXPECT_EQ(readFile(softwareFile("same")), "x");
}

TEST_F(SoftwareStore, DeleteRemovesRowThenFile) {
  TSoftwareLibrary a = makeImage("a"), b = makeImage("b");
  ASSERT_EQ(a.addSoftware(conn_), 1);
  ASSERT_EQ(b.addSoftware(conn_), 1);
  writeFile(softwareFile("a"), "AAA");
  EXPECT_EQ(TSoftwareLibrary::deleteSoftwareForID(conn_, a.id), 1);
  EXPECT_FALSE(exists(softwareFile("a")));
  EXPECT_EQ(TSoftwareLibrary::deleteSoftwareForID(conn_, b.id), 1);  // file missing: still 1
  EXPECT_EQ(TSoftwareLibrary::deleteSoftwareForID(conn_, b.id), 0);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 0);
}

TEST_F(SoftwareStore, AddDropsAFileLeftUnderTheName) {
  writeFile(softwareFile("stale"), "old content");
  TSoftwareLibrary s = makeImage("stale");
  ASSERT_EQ(s.addSoftware(conn_), 1);
  EXPECT_FALSE(exists(softwareFile("stale")));
}

TEST_F(SoftwareStore, EmptyLibraryAndMissingLinks) {
  std::vector<TSoftwareLibrary> list;
  EXPECT_EQ(TSoftwareLibrary::queryAllSoftware(conn_, list), 1);
  EXPECT_TRUE(list.empty());
  TSoftwareLibrary s = makeImage("keep");
  EXPECT_EQ(s.querySoftwareForTaskId(conn_, 5), 0);
  EXPECT_EQ(s.name, "keep");
  ASSERT_EQ(s.addSoftware(conn_), 1);
  db_->exec("INSERT INTO t_deploy_device_software (DEPLOY_TASK_ID, DEVICE_SOFTWARE_ID) VALUES (5, " +
            std::to_string(s.id) + ")");
  db_rollback(conn_);  // end the read snapshot of this long-held connection
  TSoftwareLibrary t;
  ASSERT_EQ(t.querySoftwareForTaskId(conn_, 5), 1);
  EXPECT_EQ(t.id, s.id);
  TSoftwareLibrary e;
  e.id = s.id;
  EXPECT_EQ(e.exportSoftwareContent(conn_), 1);
  EXPECT_EQ(e.name, "keep");
}

TEST_F(SoftwareStore, NoConnectionGivesZero) {
  TSoftwareLibrary s = makeImage("n");
  std::vector<TSoftwareLibrary> list;
  EXPECT_EQ(s.addSoftware(nullptr), 0);
  EXPECT_EQ(s.updateSoftware(nullptr), 0);
  EXPECT_EQ(TSoftwareLibrary::deleteSoftwareForID(nullptr, 1), 0);
  EXPECT_EQ(s.querySoftwareForName(nullptr), 0);
  EXPECT_EQ(s.querySoftwareForID(nullptr), 0);
  EXPECT_EQ(s.querySoftwareForTaskId(nullptr, 1), 0);
  EXPECT_EQ(TSoftwareLibrary::queryAllSoftware(nullptr, list), 0);
  EXPECT_EQ(s.exportSoftwareContent(nullptr), 0);
}

}  // namespace
