#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/tests/message_fixture.h"

namespace {

using provtest::MessageTest;
using provtest::OperatorClient;
using provtest::request;

// One record of the image list.
struct ListedImage {
  int id = 0, type = 0, storageTime = 0, modifyTime = 0;
  std::string name, version, suitable, description;
};

template <typename Reader>
bool readListedImage(Reader& r, ListedImage& i) {
  return r.readInt("id", i.id) && r.readString("name", i.name, 257) && r.readInt("type", i.type) &&
         r.readString("version", i.version, 257) && r.readString("suitable", i.suitable, 257) &&
         r.readInt("st", i.storageTime) && r.readInt("mt", i.modifyTime) && r.readString("desc", i.description, 257);
}

class SoftwareMessages : public MessageTest {
 protected:
  // Adds an image and uploads `data` as its file; the image's id.
  int addWithFile(const std::string& name, const std::string& data) {
    Image s;
    s.name = name;
    s.size = static_cast<int>(data.size());
    auto r = addImage(s);
    EXPECT_EQ(r.size(), 2u);
    if (r.size() != 2 || r[0] != 1) return 0;
    auto up = uploadImage(r[1], data);
    EXPECT_EQ(up, (std::vector<int>{1, r[1]}));
    return r[1];
  }
  Download exportImage(int id) {
    OperatorClient c(port_);
    auto w = request(5, 6);
    w->addInt("ID", id);
    EXPECT_TRUE(c.send(*w));
    return readDownload(c, true);
  }
  std::optional<int> modify(int id, const Image& s, int replyWanted = 1) {
    auto w = request(5, 3, 1, replyWanted);
    writeImageFields(*w, s, id);
    if (replyWanted == 0) return unanswered(*w) ? std::nullopt : std::optional<int>(-99);
    auto p = exchange(*w);
    if (!p) return std::nullopt;
    return ints(*p, 1)[0];
  }
};

TEST_F(SoftwareMessages, AddStoresTheImageRecord) {
  Image s;
  s.name = "fw.bin";
  s.size = 100;
  auto r = addImage(s);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], 1);
  EXPECT_GT(r[1], 0);
  const std::string where = " FROM t_device_software WHERE ID=" + std::to_string(r[1]);
  EXPECT_EQ(db_->scalar("SELECT DESCRIPTION" + where), "");  // sent as NULL
  EXPECT_EQ(db_->scalar("SELECT SOFTWAREDIR" + where), "..|softwarelibrary|fw.bin");
  EXPECT_EQ(db_->scalar("SELECT SIZE" + where), "100");
  EXPECT_TRUE(operRowsAll().empty());

  Image l;
  l.name = "long";
  l.description = std::string(256, 'd');
  l.version = std::string(64, 'v');
  auto r2 = addImage(l);
  ASSERT_EQ(r2[0], 1);
  EXPECT_EQ(db_->scalar("SELECT DESCRIPTION FROM t_device_software WHERE ID=" + std::to_string(r2[1])),
            std::string(256, 'd'));
  EXPECT_EQ(db_->scalar("SELECT VERSION FROM t_device_software WHERE ID=" + std::to_string(r2[1])),
            std::string(64, 'v'));
}

TEST_F(SoftwareMessages, DuplicateAndRefusedNames) {
  Image s;
  s.name = "fw";
  ASSERT_EQ(addImage(s)[0], 1);
  struct Case {
    const char* name;
    int retcode;
  };
  const Case cases[] = {{"fw", -1}, {"FW", -1}, {"a/b", 0}, {"a\\b", 0}, {"a|b", 0}, {"..", 0}, {"x..y", 0}};
  for (const Case& c : cases) {
    s.name = c.name;
    EXPECT_EQ(addImage(s), (std::vector<int>{c.retcode, 0})) << c.name;
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 1);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].desc, std::string("60222;") + cases[i].name);  // no closing semicolon
    EXPECT_EQ(rows[i].result, "0");
    EXPECT_EQ(rows[i].why, "65003");
  }
}

TEST_F(SoftwareMessages, ImageRoundTripIn4050ByteChunks) {
  const std::string data = provtest::pattern(8101, 3);
  const int id = addWithFile("image.bin", data);
  ASSERT_GT(id, 0);
  EXPECT_EQ(readFile(softwareFile("image.bin")), data);
  EXPECT_EQ(filesIn("softwarelibrary"), 1u);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, "60221;image.bin;");
  EXPECT_EQ(rows[0].result, "1");
  EXPECT_EQ(rows[0].why, "");

  auto d = exportImage(id);
  EXPECT_EQ(d.data, data);
  EXPECT_EQ(d.totals, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(d.numbers, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(d.ids, (std::vector<int>{id, id, id}));
  EXPECT_EQ(d.sizes, (std::vector<int>{8101, 8101, 8101}));
}

struct ExportCase {
  int size;
  size_t packets;
};

TEST_F(SoftwareMessages, ExportPacketsFollowTheStoredSize) {
  const ExportCase cases[] = {{4050, 1}, {4051, 2}, {0, 1}, {1, 1}, {8100, 2}};
  for (const ExportCase& c : cases) {
    const std::string data = provtest::pattern(static_cast<size_t>(c.size), 5);
    const int id = addWithFile("size" + std::to_string(c.size), data);
    ASSERT_GT(id, 0);
    auto d = exportImage(id);
    EXPECT_EQ(d.packets, c.packets) << c.size;
    EXPECT_EQ(d.data, data) << c.size;
  }
}

TEST_F(SoftwareMessages, ExportOfNothingOrOfAWrongFileIsNotAnswered) {
  auto missing = request(5, 6);
  missing->addInt("ID", 4711);
  EXPECT_TRUE(unanswered(*missing));

  Image s;
  s.name = "nofile";
  s.size = 10;
  const int id = addImage(s)[1];
  auto noFile = request(5, 6);
  noFile->addInt("ID", id);
  EXPECT_TRUE(unanswered(*noFile));

  writeFile(softwareFile("nofile"), std::string(20, 'x'));  // not the 10 bytes the row describes
  auto wrong = request(5, 6);
  wrong->addInt("ID", id);
  EXPECT_TRUE(unanswered(*wrong));
}

TEST_F(SoftwareMessages, UploadOfAnotherSizeKeepsTheOldImage) {
  const std::string old = provtest::pattern(5000, 1);
  const int id = addWithFile("sized", old);
  ASSERT_GT(id, 0);
  for (size_t n : {4000u, 5001u, 0u}) {
    auto up = uploadImage(id, provtest::pattern(n, 2));
    EXPECT_EQ(up, (std::vector<int>{0, id})) << n;
    EXPECT_EQ(readFile(softwareFile("sized")), old) << n;
  }
  EXPECT_EQ(filesIn("softwarelibrary"), 1u);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].desc, "60223;sized;");
  EXPECT_EQ(rows[1].result, "0");
  EXPECT_EQ(rows[1].why, "65006;" + root_ + "//softwarelibrary//sized;");
}

TEST_F(SoftwareMessages, AbortedUploadLeavesTheOldImage) {
  const std::string old = provtest::pattern(8100, 1);
  const int id = addWithFile("fw", old);
  ASSERT_GT(id, 0);
  {
    OperatorClient c(port_);
    sendUpload(c, 5, 2, {id}, provtest::pattern(8100, 9), 1);  // first of two packets, then gone
  }
  waitForLog("AddSoftwareContent recvData failed.");
  stopServer();
  EXPECT_EQ(readFile(softwareFile("fw")), old);
  EXPECT_EQ(filesIn("softwarelibrary"), 1u);
  EXPECT_EQ(operRows(), 1);  // the first upload's record only
  EXPECT_NE(logText().find("AddSoftwareContent recvData failed."), std::string::npos);
}

TEST_F(SoftwareMessages, ImageRenamedDuringItsUploadLandsUnderTheNewName) {
  const int id = addWithFile("before", provtest::pattern(5000, 1));
  ASSERT_GT(id, 0);
  const std::string fresh = provtest::pattern(5000, 2);
  OperatorClient c(port_);
  sendUpload(c, 5, 2, {id}, fresh, 1);
  // The handler holds the first chunk in its temporary file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (filesIn("softwarelibrary") < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Image renamed;
  renamed.name = "after";
  ASSERT_EQ(modify(id, renamed), std::optional<int>(1));
  sendUpload(c, 5, 2, {id}, fresh, 1, 2);
  auto reply = c.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(ints(*reply, 2), (std::vector<int>{1, id}));
  EXPECT_FALSE(exists(softwareFile("before")));
  EXPECT_EQ(readFile(softwareFile("after")), fresh);
  EXPECT_EQ(filesIn("softwarelibrary"), 1u);
}

TEST_F(SoftwareMessages, UploadForAnIdWithoutRowIsRefusedWithoutRecord) {
  auto up = uploadImage(4711, provtest::pattern(5000));
  EXPECT_EQ(up, (std::vector<int>{0, 4711}));
  EXPECT_EQ(filesIn("softwarelibrary"), 0u);
  EXPECT_TRUE(operRowsAll().empty());
}

TEST_F(SoftwareMessages, UploadWithoutTheRightIsRefusedAtItsFirstPacket) {
  const std::string old = provtest::pattern(5000, 1);
  const int id = addWithFile("locked", old);
  ASSERT_GT(id, 0);
  // A live session from the client's address, but only the right to look at the library.
  const int viewer = qarv::modules::test::insertOperator(*db_, "viewer", {"CFG_SOFT_VIEW"});
  qarv::modules::test::insertSession(*db_, "viewer", viewer);

  // Three packets; an image of whole chunks leaves the reply-wanted flag off on every packet, and
  // the refusal is still answered.
  for (size_t size : {2 * provtest::kChunk + 100, 3 * provtest::kChunk}) {
    SCOPED_TRACE(size);
    const size_t rowsBefore = operRowsAll().size();
    OperatorClient c(port_);
    sendUpload(c, 5, 2, {id}, provtest::pattern(size, 5), -1, 1, "viewer", true);
    auto reply = c.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command(), 2);
    EXPECT_EQ(ints(*reply, 1)[0], 0);
    // Packets 2 and 3 belonged to the refused upload: never read, the connection ended with the answer.
    auto probe = request(5, 5);
    c.send(*probe);
    EXPECT_FALSE(c.receive());

    EXPECT_EQ(readFile(softwareFile("locked")), old);
    EXPECT_EQ(filesIn("softwarelibrary"), 1u);
    auto rows = operRowsAll();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back().op, "viewer");
    EXPECT_EQ(rows.back().ip, "127.0.0.1");
    EXPECT_EQ(rows.back().module, "4");
    EXPECT_EQ(rows.back().desc, "65032;AddSoftwareContent;CFG_SOFT_ADD CFG_SOFT_MOD;");
    EXPECT_EQ(rows.back().result, "0");
    EXPECT_EQ(rows.back().why, "65032;AddSoftwareContent;CFG_SOFT_ADD CFG_SOFT_MOD;");
  }
}

TEST_F(SoftwareMessages, RenameKeepsTheImageReachable) {
  const std::string data = provtest::pattern(4100, 7);
  const int id = addWithFile("old.bin", data);
  ASSERT_GT(id, 0);
  Image s;
  s.name = "new.bin";
  s.version = "V2";
  s.description = "renamed";
  EXPECT_EQ(modify(id, s), std::optional<int>(1));
  EXPECT_FALSE(exists(softwareFile("old.bin")));
  EXPECT_EQ(exportImage(id).data, data);
  // The old name is free again and its new image does not share the renamed one's file.
  const int other = addWithFile("old.bin", "other");
  ASSERT_GT(other, 0);
  EXPECT_EQ(exportImage(id).data, data);
  EXPECT_EQ(exportImage(other).data, "other");

  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].desc, "60224;new.bin;");
  EXPECT_EQ(rows[1].result, "1");
}

TEST_F(SoftwareMessages, ModifyFailuresChangeNothing) {
  const int a = addWithFile("a", "AAA");
  const int b = addWithFile("b", "BBB");
  Image s;
  s.name = "b";  // another image's name
  EXPECT_EQ(modify(a, s), std::optional<int>(0));
  s.name = "x/y";
  EXPECT_EQ(modify(a, s), std::optional<int>(0));
  s.name = "ghost";
  EXPECT_EQ(modify(4711, s), std::optional<int>(0));
  EXPECT_EQ(exportImage(a).data, "AAA");
  EXPECT_EQ(exportImage(b).data, "BBB");
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].desc, "60224;b;");
  EXPECT_EQ(rows[2].result, "0");
  EXPECT_EQ(rows[2].why, "65004");
}

TEST_F(SoftwareMessages, ModifyWithoutReplyWantedStillUpdatesAndRecords) {
  Image s;
  s.name = "quiet";
  const int id = addImage(s)[1];
  s.version = "V9";
  EXPECT_EQ(modify(id, s, 0), std::nullopt);
  EXPECT_EQ(db_->scalar("SELECT VERSION FROM t_device_software WHERE ID=" + std::to_string(id)), "V9");
  EXPECT_EQ(operRows(), 1);
}

TEST_F(SoftwareMessages, DeleteOfSeveralIdsFailsWhenOneFails) {
  const int a = addWithFile("a", "AAA");
  const int b = addWithFile("b", "BBB");
  db_->exec("DELETE FROM " + operTable());
  auto rc = deleteIds(5, 4, {a, 4711, b});
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software"), 0);
  EXPECT_EQ(filesIn("softwarelibrary"), 0u);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].desc, "60225;a;");
  EXPECT_EQ(rows[0].result, "1");
  EXPECT_EQ(rows[1].desc, "60225;;");
  EXPECT_EQ(rows[1].result, "0");
  EXPECT_EQ(rows[1].why, "65004");
  EXPECT_EQ(rows[2].desc, "60225;b;");
  EXPECT_EQ(rows[2].result, "1");
  EXPECT_EQ(db_->rowCount("SELECT DISTINCT OPERTIME FROM " + operTable()), 1);

  const int c = addWithFile("c", "CCC");
  EXPECT_EQ(deleteIds(5, 4, {c}), std::optional<int>(1));
}

TEST_F(SoftwareMessages, DeleteIsAdmittedWithTheDeleteRightOrTheAddRight) {
  // The add form takes back an image whose upload failed with the add right alone.
  struct Case {
    const char* login;
    const char* right;
    int retcode;
  } cases[] = {{"deleter", "CFG_SOFT_DEL", 1}, {"adder", "CFG_SOFT_ADD", 1}, {"looker", "CFG_SOFT_VIEW", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right);
    qarv::modules::test::actAs(adminSession_);
    const int id = addWithFile(std::string("img-") + c.login, "IMG");
    ASSERT_GT(id, 0);
    const int op = qarv::modules::test::insertOperator(*db_, c.login, {c.right});
    qarv::modules::test::insertSession(*db_, c.login, op);
    EXPECT_EQ(deleteIds(5, 4, {id}, 300, 1, c.login), std::optional<int>(c.retcode));
    EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_software WHERE ID=" + std::to_string(id)), c.retcode == 1 ? 0 : 1);
  }
}

struct ListCase {
  int images;
  std::vector<int> perPacket;
};

TEST_F(SoftwareMessages, ListPagesTenRecordsAPacket) {
  const ListCase cases[] = {{0, {0}}, {10, {10}}, {11, {10, 1}}};
  int made = 0;
  for (const auto& c : cases) {
    for (; made < c.images; ++made) {
      Image s;
      s.name = "img" + std::to_string(made);
      s.size = 1000 + made;
      s.description = made % 2 ? "odd" : "";
      ASSERT_EQ(addImage(s)[0], 1);
      std::ofstream(root_ + "/softwarelibrary/" + s.name) << "image";  // only images with their file are listed
    }
    OperatorClient client(port_);
    auto list = request(5, 5);
    ASSERT_TRUE(client.send(*list));
    auto packets = readList(client);
    ASSERT_EQ(packets.size(), c.perPacket.size()) << c.images;
    int seen = 0;
    for (size_t p = 0; p < packets.size(); ++p) {
      auto r = packets[p].reader();
      int t = -1, n = -1;
      ASSERT_TRUE(r.readInt("total", t) && r.readInt("number", n));
      EXPECT_EQ(t, c.images == 0 ? 0 : static_cast<int>(packets.size()));
      int inPacket = 0;
      while (r.nextSequence("Parse Software")) {
        ListedImage image;
        ASSERT_TRUE(readListedImage(r, image));
        EXPECT_EQ(image.name, "img" + std::to_string(seen));
        EXPECT_EQ(image.description, seen % 2 ? "odd" : "");
        EXPECT_EQ(image.storageTime, 1700000000);
        ++seen;
        ++inPacket;
      }
      EXPECT_EQ(inPacket, c.perPacket[p]);
    }
    EXPECT_EQ(seen, c.images);
  }
}

// An upload cut off by the end of the hub leaves a row and at most a temporary file: the image is not
// listed, and the temporary file goes at the next start.
TEST_F(SoftwareMessages, AnImageWithoutItsFileIsNotListed) {
  const int whole = addWithFile("whole.bin", "image bytes");
  Image cut;
  cut.name = "cut.bin";
  cut.size = 20 * 1024 * 1024;
  ASSERT_EQ(addImage(cut)[0], 1);
  std::ofstream(root_ + "/softwarelibrary/cut.bin.part-Ab12Cd") << "half an image";
  auto listed = [&] {
    OperatorClient client(port_);
    auto list = request(5, 5);
    EXPECT_TRUE(client.send(*list));
    std::vector<int> ids;
    for (auto& packet : readList(client)) {
      auto r = packet.reader();
      int t = -1, n = -1;
      EXPECT_TRUE(r.readInt("total", t) && r.readInt("number", n));
      while (r.nextSequence("Parse Software")) {
        ListedImage image;
        EXPECT_TRUE(readListedImage(r, image));
        ids.push_back(image.id);
      }
    }
    return ids;
  };
  EXPECT_EQ(listed(), std::vector<int>{whole});
  EXPECT_EQ(provision::removeUnfinishedUploads(), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/softwarelibrary/cut.bin.part-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/softwarelibrary/whole.bin"));
  EXPECT_EQ(listed(), std::vector<int>{whole});
}

TEST_F(SoftwareMessages, SoftwareOfATask) {
  auto none = request(5, 7);
  none->addInt("TaskId", 8);
  auto p = exchange(*none);
  ASSERT_TRUE(p);
  {
    auto r = p->reader();
    int rc = -1;
    ASSERT_TRUE(r.readInt("retCode", rc));
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(r.readInt("id", rc));
  }
  Image s;
  s.name = "task.bin";
  s.description = "for the task";
  const int id = addImage(s)[1];
  db_->exec("INSERT INTO t_deploy_device_software (DEPLOY_TASK_ID, DEVICE_SOFTWARE_ID) VALUES (8, " +
            std::to_string(id) + ")");
  auto some = request(5, 7);
  some->addInt("TaskId", 8);
  p = exchange(*some);
  ASSERT_TRUE(p);
  auto r = p->reader();
  int rc, rid, type, st, mt;
  std::string name, version, suitable, desc;
  ASSERT_TRUE(r.readInt("retCode", rc) && r.readInt("id", rid) && r.readString("name", name, 257) &&
              r.readInt("type", type) && r.readString("version", version, 257) &&
              r.readString("suitable", suitable, 257) && r.readInt("st", st) && r.readInt("mt", mt) &&
              r.readString("desc", desc, 257));
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(rid, id);
  EXPECT_EQ(name, "task.bin");
  EXPECT_EQ(desc, "for the task");
}

}  // namespace
