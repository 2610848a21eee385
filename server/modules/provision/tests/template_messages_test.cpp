/*
 * Sends template requests of group 1 to a running server as an operator's client would, and checks
 * the reply, the table row, the content file and the operation record each one leaves. Adding
 * makes a row only; the content comes later in a separate upload, written to a file whose path was
 * fixed from the name at the add. Replies start with a result code: 1 for done, 0 for failed, -1
 * for a name in use and -2 for a save refused because someone else saved in between. Several
 * failures give no reply at all, so those tests look for silence and a log line instead.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "server/modules/provision/tests/message_fixture.h"

namespace {

using provtest::MessageTest;
using provtest::OperatorClient;
using provtest::request;
using TemplateMessages = MessageTest;

// The reply holds result, new id and creation time, in that order. A successful add leaves no
// operation record, while a refused one does, as the next test shows.
TEST_F(TemplateMessages, AddAnswersIdAndTimeAndRecordsNothing) {
  // Taken before the request, so the time in the reply cannot lie below it.
  const int before = static_cast<int>(std::time(nullptr));
  auto r = addTemplate("Plan", 3, "first plan");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], 1);
  EXPECT_GT(r[1], 0);
  EXPECT_GE(r[2], before);
  // The path is stored relative, its parts separated by | and not by slashes, with .cfg put after
  // the name.
  EXPECT_EQ(db_->scalar("SELECT TEMPLATEDIR FROM t_device_tempalte WHERE ID=" + std::to_string(r[1])),
            "..|configtemplate|Plan.cfg");
  EXPECT_TRUE(operRowsAll().empty());
}

TEST_F(TemplateMessages, RefusedNamesAreAnsweredAndRecorded) {
  ASSERT_EQ(addTemplate("Taken")[0], 1);
  // The first five names are refused for their characters or as a path; the last is well formed
  // but belongs to the row added above.
  const char* names[] = {"../x", "a/b", "a\\b", "a|b", "..", "Taken"};
  for (const char* name : names) {
    auto r = addTemplate(name);
    ASSERT_EQ(r.size(), 3u) << name;
    EXPECT_EQ(r[0], std::string(name) == "Taken" ? -1 : 0) << name << ": -1 a name in use, 0 refused";
    EXPECT_EQ(r[1], 0) << name;
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 1);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), std::size(names));
  // Records come in the order of the requests, one for each name, so index i fits both lists. The
  // first reads "60202;../x;". The reason 65003 is the same for a name in use and a refused one;
  // only the reply tells them apart.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].desc, std::string("60202;") + names[i] + ";");
    EXPECT_EQ(rows[i].result, "0");
    EXPECT_EQ(rows[i].why, "65003");
    EXPECT_EQ(rows[i].op, "admin");
    EXPECT_EQ(rows[i].ip, "127.0.0.1");
    EXPECT_EQ(rows[i].module, "4");
  }
}

// The name a/b is one the server refuses, so the single record counted is that of the refusal. The
// last argument 0 turns off the reply and nothing else.
TEST_F(TemplateMessages, NoReplyWantedStillStoresAndRecords) {
  auto add = request(1, 1, 1, 0);
  add->addString("l", "admin");
  add->addString("n", "a/b");
  add->addInt("t", 1);
  add->addString("d", "");
  EXPECT_TRUE(unanswered(*add));
  EXPECT_EQ(operRows(), 1);
}

// A name of 31 characters fails while the request is being parsed, before there is anything to
// add. That ends the request without a reply, unlike a refused name, which is answered with 0.
TEST_F(TemplateMessages, OverlongNameIsNotRead) {
  auto add = request(1, 1);
  add->addString("l", "admin");
  add->addString("n", std::string(31, 'n'));
  add->addInt("t", 1);
  add->addString("d", "");
  EXPECT_TRUE(unanswered(*add));
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
  EXPECT_NE(logText().find("AddConfigTemplate asn_parse_string 'Name' failed : "), std::string::npos);
}

// The count is of all templates stored when the list is asked for, not of those to add for the
// case.
struct ListCase {
  int templates;
  std::vector<int> perPacket;  // records in each packet
};

TEST_F(TemplateMessages, ListPagesFiveRecordsAPacket) {
  // The counts must rise, since templates are kept from one case to the next: the third case adds
  // one to the five there, the fourth six more. Twelve then come as 5, 5 and 2. An empty table
  // still gives one packet, so that the client has an answer.
  const ListCase cases[] = {{0, {0}}, {5, {5}}, {6, {5, 1}}, {12, {5, 5, 2}}};
  int made = 0;
  std::vector<int> ids;
  for (const ListCase& c : cases) {
    for (; made < c.templates; ++made) {
      auto r = addTemplate("T" + std::to_string(made), made, "desc " + std::to_string(made));
      ASSERT_EQ(r[0], 1);
      ids.push_back(r[1]);
    }
    OperatorClient client(port_);
    auto list = request(1, 4);
    ASSERT_TRUE(client.send(*list));
    auto packets = readList(client);
    ASSERT_EQ(packets.size(), c.perPacket.size()) << c.templates << " templates";
    // The empty list's single packet says total 0 and number 0, not 1 of 1. Otherwise total is the
    // count of packets, not of templates, and number runs from 1.
    const int total = c.templates == 0 ? 0 : static_cast<int>(c.perPacket.size());
    // Runs on over the packets of one list, so it also checks that order is kept where one packet
    // ends and the next begins.
    int seen = 0;
    for (size_t p = 0; p < packets.size(); ++p) {
      EXPECT_EQ(packets[p].group(), 1);
      EXPECT_EQ(packets[p].command(), 4);
      EXPECT_EQ(packets[p].kind(), 2);
      auto r = packets[p].reader();
      int t = -1, n = -1;
      ASSERT_TRUE(r.readInt("total", t) && r.readInt("number", n));
      EXPECT_EQ(t, total);
      EXPECT_EQ(n, c.templates == 0 ? 0 : static_cast<int>(p + 1));
      int inPacket = 0;
      while (r.nextSequence("Parse Config Template")) {
        int id = 0, type = 0, created = 0, seq = -1;
        std::string name, desc;
        ASSERT_TRUE(r.readInt("id", id) && r.readString("Name", name, 257) && r.readInt("Type", type) &&
                    r.readInt("CreateTime", created) && r.readString("Description", desc, 257) &&
                    r.readInt("ModifySeq", seq));
        // None of these templates was saved again after its add, so the counter still stands at
        // its start.
        EXPECT_EQ(seq, 0);
        EXPECT_EQ(id, ids[static_cast<size_t>(seen)]);
        EXPECT_EQ(name, "T" + std::to_string(seen));
        EXPECT_EQ(type, seen);
        EXPECT_EQ(desc, "desc " + std::to_string(seen));
        ++seen;
        ++inPacket;
      }
      EXPECT_EQ(inPacket, c.perPacket[p]);
    }
    EXPECT_EQ(seen, c.templates);
  }
}

// The content goes up in pieces, is stored as one file and comes down in pieces again; the pattern
// shows a piece lost or put in the wrong place.
TEST_F(TemplateMessages, ContentRoundTripOf9000Bytes) {
  auto r = addTemplate("Big");
  ASSERT_EQ(r[0], 1);
  const int id = r[1];
  const std::string content = provtest::pattern(9000);
  // The last argument tells first content (0) from a change (1). It decides the operation
  // recorded: 60201 here, 60205 for the second upload below.
  auto up = uploadTemplate(id, content, 0);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0], 1);
  EXPECT_EQ(up[1], id);
  EXPECT_EQ(readFile(templateFile("Big")), content);
  // One file in the folder means the upload left nothing beside the template's own.
  EXPECT_EQ(filesIn("configtemplate"), 1u);

  auto rows = operRowsAll();
  // The add left no record, so this one is the upload's.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, "60201;Big;");
  EXPECT_EQ(rows[0].result, "1");
  EXPECT_EQ(rows[0].why, "");
  EXPECT_EQ(rows[0].op, "admin");

  OperatorClient c(port_);
  auto get = request(1, 5);
  get->addInt("id", id);
  ASSERT_TRUE(c.send(*get));
  auto d = readDownload(c, false);
  EXPECT_EQ(d.data, content);
  EXPECT_EQ(d.totals, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(d.numbers, (std::vector<int>{1, 2, 3}));
  // Each packet gives the size of the whole content, not of its own piece.
  EXPECT_EQ(d.sizes, (std::vector<int>{9000, 9000, 9000}));

  // A changed template's content replaces the file and is recorded as a change.
  auto again = uploadTemplate(id, "short", 1);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], 1);
  EXPECT_EQ(readFile(templateFile("Big")), "short");
  rows = operRowsAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].desc, "60205;Big;");
}

// An empty file is a valid content: it is answered with one packet of size 0, whereas a file that
// does not exist is not answered at all.
TEST_F(TemplateMessages, EmptyContentGoesBothWays) {
  auto r = addTemplate("Empty");
  ASSERT_EQ(r[0], 1);
  ASSERT_EQ(uploadTemplate(r[1], "")[0], 1);
  EXPECT_TRUE(exists(templateFile("Empty")));
  OperatorClient c(port_);
  auto get = request(1, 5);
  get->addInt("id", r[1]);
  ASSERT_TRUE(c.send(*get));
  auto d = readDownload(c, false);
  EXPECT_EQ(d.packets, 1u);
  EXPECT_EQ(d.sizes, (std::vector<int>{0}));
  EXPECT_EQ(d.data, "");
}

// No row has the id 4711, so the record has an empty name between its semicolons. The reply still
// gives back the id that was asked for.
TEST_F(TemplateMessages, UploadForAMissingTemplateIsRefused) {
  auto up = uploadTemplate(4711, provtest::pattern(5000), 1);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0], 0);
  EXPECT_EQ(up[1], 4711);
  EXPECT_EQ(filesIn("configtemplate"), 0u);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 1u);  // one record, though the upload had two packets
  EXPECT_EQ(rows[0].desc, "62007;;");
  EXPECT_EQ(rows[0].result, "0");
  EXPECT_EQ(rows[0].why, "65002");
}

TEST_F(TemplateMessages, UploadThatCannotBeWrittenIsRecordedAndRefused) {
  auto r = addTemplate("Nowhere");
  // The row stays but its folder is gone, so the name is known and only writing the file can fail.
  // The reason therefore carries the full path after its code.
  std::filesystem::remove_all(root_ + "/configtemplate");
  auto up = uploadTemplate(r[1], provtest::pattern(5000), 0);
  EXPECT_EQ(up, (std::vector<int>{0, r[1]}));
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, "60203;Nowhere;");
  EXPECT_EQ(rows[0].why, "65006;" + root_ + "//configtemplate//Nowhere.cfg;");
}

TEST_F(TemplateMessages, AbortedUploadLeavesTheOldContent) {
  auto r = addTemplate("Keep");
  ASSERT_EQ(uploadTemplate(r[1], "old content")[0], 1);
  {
    OperatorClient c(port_);
    sendUpload(c, 1, 6, {1, r[1]}, provtest::pattern(10000), 2);  // 2 of 3 packets, then gone
  }
  // Waited for so that the server has noticed the lost client before it is stopped and the folder
  // is looked at; a check made earlier could pass or fail by timing.
  waitForLog("AddTemplateContent recvData failed.");
  stopServer();
  EXPECT_EQ(readFile(templateFile("Keep")), "old content");
  EXPECT_EQ(filesIn("configtemplate"), 1u);  // no temporary file left
  EXPECT_EQ(operRows(), 1);                  // only the first upload's record
  EXPECT_NE(logText().find("AddTemplateContent recvData failed."), std::string::npos);
}

TEST_F(TemplateMessages, StrayUploadPacketsAreNotStored) {
  auto r = addTemplate("Tail");
  ASSERT_EQ(uploadTemplate(r[1], "kept")[0], 1);
  OperatorClient c(port_);
  // Packets 2 and 3 of an upload whose first packet never came.
  const std::string data = provtest::pattern(9000);
  for (int number = 2; number <= 3; ++number) {
    auto w = request(1, 6, 4, 0);
    w->addInt("total", 3);
    w->addInt("number", number);
    w->addString("l", "admin");
    w->addInt("op", 1);
    w->addInt("id", r[1]);
    w->addBitString("c", data.data(), 100);
    ASSERT_TRUE(c.send(*w));
  }
  // The probe is a request of another group on the same connection. Had a stray packet been
  // answered, that reply of group 1 would be received first. It also shows that the connection
  // still works after them.
  auto probe = request(5, 5);
  ASSERT_TRUE(c.send(*probe));
  auto reply = c.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->group(), 5);  // the stray packets were not answered
  EXPECT_EQ(readFile(templateFile("Tail")), "kept");
  EXPECT_EQ(filesIn("configtemplate"), 1u);
  EXPECT_NE(logText().find("AddTemplateContent packet 2 of 3 out of order."), std::string::npos);
}

TEST_F(TemplateMessages, ModifyKeepsTheFileAndTheCreateTime) {
  auto r = addTemplate("Plan", 1, "old");
  ASSERT_EQ(r[0], 1);
  // A time the clock cannot give today, so a modify that stamped the row anew would show.
  db_->exec("UPDATE t_device_tempalte SET CREATETIME=1000 WHERE ID=" + std::to_string(r[1]));
  // No "seq" is sent, so this save goes through without a counter to compare.
  auto w = request(1, 2);
  w->addString("l", "admin");
  w->addInt("id", r[1]);
  w->addInt("t", 7);
  w->addString("d", "new");
  auto p = exchange(*w);
  ASSERT_TRUE(p);
  auto m = ints(*p, 3);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], r[1]);
  EXPECT_EQ(m[2], 1000);  // the reply carries the time it was made, as the list shows it
  const std::string where = " FROM t_device_tempalte WHERE ID=" + std::to_string(r[1]);
  EXPECT_EQ(db_->scalar("SELECT TEMPLATEDIR" + where), "..|configtemplate|Plan.cfg");
  EXPECT_EQ(db_->scalar("SELECT CREATETIME" + where), "1000");
  EXPECT_EQ(db_->scalar("SELECT TYPE" + where), "7");
  EXPECT_EQ(db_->scalar("SELECT DESCRIPTION" + where), "new");
  // Like an add, a modify that succeeds leaves no record; one that fails does, as the test of a
  // missing template shows.
  EXPECT_TRUE(operRowsAll().empty());
}

// Admin saves a template's row, then its content with the counter the row's save returned. Bea
// opened the form between the two: neither her row nor her content is stored over admin's, each
// refused naming admin; an upload without a counter (an older client) is stored as before.
TEST_F(TemplateMessages, TheContentSavedAfterTheRowCarriesTheCounterTheRowsSaveReturned) {
  auto made = addTemplate("Plan", 1, "old");
  ASSERT_EQ(made[0], 1);
  const int id = made[1];
  // Both lambdas below hold this by reference, so changing it changes who makes the later saves.
  std::string login = "admin";
  auto modify = [&](const std::string& desc, int seq) {
    auto w = request(1, 2);
    w->addString("l", login);
    w->addInt("id", id);
    w->addInt("t", 1);
    w->addString("d", desc);
    w->addInt("seq", seq);
    return exchange(*w);
  };
  auto upload = [&](const std::string& data, int seq) {
    OperatorClient c(port_);
    sendUpload(c, 1, 6, {1, id, seq}, data, -1, 1, login);
    return c.receive();
  };
  // A refusal has its own layout: -2, then who saved last and when. Any other result, or no reply,
  // gives false.
  auto refusedBy = [](const std::optional<provtest::Packet>& p, std::string& who, int& when) {
    if (!p) return false;
    qarv::packet::FieldReader r = p->reader();
    int result = 0;
    return r.readInt("retcode", result) && result == -2 && r.readString("Modifier", who, 101) &&
           r.readInt("ModifyTime", when);
  };
  const std::time_t before = std::time(nullptr);
  auto row = modify("admins", 0);
  ASSERT_TRUE(row);
  // The save came with counter 0 and matched, so the reply ends with the new counter, 1, after the
  // unchanged creation time.
  EXPECT_EQ(ints(*row, 4), (std::vector<int>{1, id, made[2], 1}));
  const int beaOpened = 1;  // what the list gave her now
  auto content = upload("admin's lines", 1);
  ASSERT_TRUE(content);
  // Row and content share one counter: the upload brings the 1 from the row's save and gets 2
  // back. With the old 0 it would count as overtaken, though the same person made both saves.
  EXPECT_EQ(ints(*content, 3), (std::vector<int>{1, id, 2}));

  // The assignment inside the call switches both lambdas to bea while it names the session to
  // open. Her counter 1 is now behind the stored 2.
  qarv::modules::test::openActingSession(*db_, login = "bea");
  std::string who;
  int when = 0;
  ASSERT_TRUE(refusedBy(modify("beas", beaOpened), who, when));
  EXPECT_EQ(who, "admin");
  EXPECT_GE(when, before);
  ASSERT_TRUE(refusedBy(upload("bea's lines", beaOpened), who, when));
  EXPECT_EQ(who, "admin");
  EXPECT_LE(when, std::time(nullptr));
  EXPECT_EQ(readFile(templateFile("Plan")), "admin's lines");
  // Description, counter and modifier are all as admin left them, so a refused save does not move
  // the counter either.
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', DESCRIPTION, MODIFYSEQ, MODIFIER) FROM t_device_tempalte"),
            "admins|2|admin");
  EXPECT_EQ(filesIn("configtemplate"), 1u) << "nothing of a refused upload stays";

  // The same content is taken once it comes with the current counter, which goes from 2 to 3.
  auto fresh = upload("bea's lines", 2);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ints(*fresh, 3), (std::vector<int>{1, id, 3}));
  qarv::modules::test::openActingSession(*db_, "admin");
  // Without a counter nothing is compared, and the reply has two values instead of three.
  EXPECT_EQ(uploadTemplate(id, "older client's", 1), (std::vector<int>{1, id}));
  EXPECT_EQ(readFile(templateFile("Plan")), "older client's");
}

TEST_F(TemplateMessages, ModifyOfAMissingTemplateFails) {
  auto w = request(1, 2);
  w->addString("l", "admin");
  w->addInt("id", 4711);
  w->addInt("t", 7);
  w->addString("d", "new");
  auto p = exchange(*w);
  ASSERT_TRUE(p);
  EXPECT_EQ(ints(*p, 1)[0], 0);
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, "60205;;");
  EXPECT_EQ(rows[0].why, "65004");
}

// Every id is tried even after one fails, and the reply gives one result for all.
TEST_F(TemplateMessages, DeleteOfSeveralIdsFailsWhenOneFails) {
  auto a = addTemplate("A"), b = addTemplate("B");
  ASSERT_EQ(uploadTemplate(b[1], "b")[0], 1);
  // Clears the record left by the upload of B, so the rows read below come from the delete alone.
  db_->exec("DELETE FROM " + operTable());
  // The id without a row goes first: a result simply taken from the last id would be 1 and hide
  // the failure.
  auto rc = deleteIds(1, 3, {4711, b[1], a[1]});
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);  // 4711 had no row, though the last id went
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
  EXPECT_FALSE(exists(templateFile("B")));
  // One record for each id, in the order sent. A never had content uploaded, and its delete still
  // counts as done.
  auto rows = operRowsAll();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].desc, "60204;;");
  EXPECT_EQ(rows[0].result, "0");
  EXPECT_EQ(rows[0].why, "65005");
  EXPECT_EQ(rows[1].desc, "60204;B;");
  EXPECT_EQ(rows[1].result, "1");
  EXPECT_EQ(rows[1].why, "");
  EXPECT_EQ(rows[2].desc, "60204;A;");
  EXPECT_EQ(rows[2].result, "1");
}

TEST_F(TemplateMessages, DeleteOverSeveralPacketsIsAnsweredOnce) {
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(addTemplate("D" + std::to_string(i))[1]);
  auto rc = deleteIds(1, 3, ids, 1);  // three packets of one id
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
  EXPECT_EQ(deleteIds(1, 3, {}), std::optional<int>(0));  // nothing to delete
  // Byte 5 of the last packet 0: deleted, not answered (the list behind it is answered instead).
  auto e = addTemplate("E");
  EXPECT_EQ(deleteIds(1, 3, {e[1]}, 300, 0), std::nullopt);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_tempalte"), 0);
}

// Three reasons for silence: no row, a row whose file was never uploaded, and a request that wants
// no reply.
TEST_F(TemplateMessages, ContentOfNothingIsNotAnswered) {
  auto r = addTemplate("NoFile");
  auto missingRow = request(1, 5);
  missingRow->addInt("id", 4711);
  EXPECT_TRUE(unanswered(*missingRow));
  auto missingFile = request(1, 5);
  missingFile->addInt("id", r[1]);
  EXPECT_TRUE(unanswered(*missingFile));
  // Now row and file both exist, so only the request's own flag can explain the missing reply.
  writeFile(templateFile("NoFile"), "content");
  auto notWanted = request(1, 5, 1, 0);
  notWanted->addInt("id", r[1]);
  EXPECT_TRUE(unanswered(*notWanted));
}

TEST_F(TemplateMessages, TemplateOfATask) {
  auto none = request(1, 7);
  none->addInt("task", 5);
  auto p = exchange(*none);
  ASSERT_TRUE(p);
  {
    auto rd = p->reader();
    int rc = -1;
    ASSERT_TRUE(rd.readInt("retCode", rc));
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(rd.readInt("id", rc));  // nothing follows
  }
  const std::string desc(256, 'x');
  auto r = addTemplate("ForTask", 4, desc);
  // Links task 5 to the template, which is what the lookup goes by; before this row the same
  // request gave 0 and nothing more.
  db_->exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (5, " +
            std::to_string(r[1]) + ")");
  auto some = request(1, 7);
  some->addInt("task", 5);
  p = exchange(*some);
  ASSERT_TRUE(p);
  auto rd = p->reader();
  int rc = 0, id = 0, type = 0, created = 0;
  std::string name, d;
  // The description is named "Desc" here but "Description" in the list, and no counter is read
  // after it. The 256 characters must come back uncut.
  ASSERT_TRUE(rd.readInt("retCode", rc) && rd.readInt("id", id) && rd.readString("Name", name, 257) &&
              rd.readInt("Type", type) && rd.readInt("CreateTime", created) && rd.readString("Desc", d, 257));
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(id, r[1]);
  EXPECT_EQ(name, "ForTask");
  EXPECT_EQ(type, 4);
  EXPECT_EQ(created, r[2]);
  EXPECT_EQ(d, desc);
}

}  // namespace
