// Deploy task messages behind the real module: lists, creation with devices and waking, suspension,
// deletion.
#include <system_error>

#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/provision/template_store.h"
#include "server/modules/provision/tests/task_fixture.h"
#include "server/modules/provision/transfer_wait.h"
#include "server/modules/provision/wake_devices.h"

namespace provtest {
namespace {

using TaskMessageTest = TaskTest;

TEST_F(TaskMessageTest, TaskListPagesSoEveryPacketFits) {
  struct Case {
    int tasks;
    size_t textLength;
  } cases[] = {{11, 5}, {25, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tasks);
    // The fixture's database is shared by both cases. Without this the 11 tasks of the first would
    // appear in the second list, and seen would no longer equal ids.
    db_->exec("DELETE FROM t_deploy_task");
    std::set<int> ids;
    for (int i = 0; i < c.tasks; ++i) {
      TDeployTask t;
      // The number keeps the names distinct and the padding brings each to exactly textLength:
      // task 7 at length 5 is "7nnnn", task 24 at length 99 is "24" and 97 times 'n'.
      t.NAME = std::to_string(i) + std::string(c.textLength - std::to_string(i).size(), 'n');
      t.CREATOR = std::string(c.textLength, 'c');
      // In the long case a task carries 99 + 99 + 256 = 454 bytes of text, so ten of them are 4540
      // bytes and cannot share a packet of 4096. There the size has to split the list before the
      // limit of ten does.
      t.DESCRIPTION = std::string(c.textLength == 5 ? 5 : 256, 'd');
      ASSERT_EQ(t.addTask(conn_), 1);
      ids.insert(t.ID);
    }
    OperatorClient client(port_);
    auto w = request(2, 3);
    ASSERT_TRUE(client.send(*w));
    std::vector<Packet> packets = readList(client);
    std::set<int> seen;
    for (size_t p = 0; p < packets.size(); ++p) {
      EXPECT_LE(packets[p].bytes.size(), 4096u);
      FieldReader r = packets[p].reader();
      int total = 0, number = 0;
      ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number));
      // Every packet repeats the total and carries its own number counted from 1, which is how a
      // client knows when the list is complete.
      EXPECT_EQ(total, static_cast<int>(packets.size()));
      EXPECT_EQ(number, static_cast<int>(p + 1));
      int inPacket = 0;
      while (r.nextSequence("task")) {
        int id = 0, v = 0;
        std::string name, creator, desc;
        ASSERT_TRUE(r.readInt("id", id) && r.readString("name", name, 4096) && r.readInt("type", v) &&
                    r.readInt("ct", v) && r.readInt("dw", v) && r.readInt("dt", v) &&
                    r.readString("creator", creator, 4096) && r.readInt("st", v) && r.readInt("s", v) &&
                    r.readInt("e", v) && r.readString("desc", desc, 4096) && r.readInt("result", v) &&
                    r.readInt("seq", v));
        EXPECT_EQ(creator.size(), c.textLength);
        seen.insert(id);
        ++inPacket;
      }
      // Ten tasks is the upper limit even where more would fit by size.
      EXPECT_LE(inPacket, 10);
    }
    EXPECT_EQ(seen, ids);
    // Short texts never reach the size limit, so 11 tasks split by count alone into 10 and 1. The
    // number of packets in the long case depends on the encoded size and is left open.
    if (c.textLength == 5) {
      EXPECT_EQ(packets.size(), 2u);
    }
  }
}

TEST_F(TaskMessageTest, AddTaskDevicesOverSeveralPacketsStoresAllInOrder) {
  const int task = addDeployTask("many devices");
  std::vector<int> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(1000 + i);
  // At 50 ids a packet the 120 go out as 50, 50 and 20. The reply covers the whole series, and the
  // rows must come back in the order sent.
  EXPECT_EQ(sendIdList(2, 2, {0, task}, ids, 50), 1);
  std::vector<DeployTaskDeviceData> rows;
  ASSERT_EQ(TDeployTask::queryDeployDevicesForID(conn_, task, rows), 1);
  ASSERT_EQ(rows.size(), 120u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].deviceId, ids[i]);
    // A fresh device row is pending, which is stored as -1.
    EXPECT_EQ(rows[i].finishStatus, -1);
  }
  auto log = operRowsAll();
  // The packets of one request count as one operation, so there is one log row and not one for
  // each packet.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].desc, "60241;many devices;;");
  EXPECT_EQ(log[0].result, "1");
}

TEST_F(TaskMessageTest, NewDevicesAreWokenAfterTheReply) {
  InFlight inFlight;
  std::vector<std::unique_ptr<CpeStandIn>> cpes;
  std::vector<int> good;
  for (int i = 0; i < 5; ++i) {
    cpes.push_back(std::make_unique<CpeStandIn>("cpe", "secret", 300, &inFlight));
    ASSERT_TRUE(cpes.back()->running());
    good.push_back(addDevice("00AABB", "OK" + std::to_string(i), cpes.back()->url("/ok"), "cpe", "secret"));
  }
  CpeStandIn other("cpe", "secret");
  const int wrongPassword = addDevice("00AABB", "BADPW", other.url("/badpw"), "cpe", "nope");
  // The port was free a moment ago and nothing is started on it, so the connection itself should
  // fail, unlike the wrong password, which fails only at the login.
  const int unreachable = addDevice("00AABB", "GONE", "http://127.0.0.1:" + std::to_string(qarv::test::freeTcpPort()) +
                                                          "/", "cpe", "secret");
  const int noUrl = addDevice("00AABB", "NOURL");

  TProvisionTemplate tpl;
  tpl.NAME = "T1";
  ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
  writeFile(templateFile("T1"), "AddObject:A.;\r\n");
  std::vector<int> devices = good;
  // The five good devices come first, then one for each way of not being woken: rejected login, no
  // listener, no URL.
  devices.insert(devices.end(), {wrongPassword, unreachable, noUrl});

  auto w = request(3, 1);
  w->addString("l", "admin");
  w->addString("tn", "T1");
  w->addString("n", "wake them");
  w->addInt("type", 0);
  w->addInt("way", 0);
  w->addInt("time", 0);
  w->addString("creator", "admin");
  w->addString("desc", "d");
  w->addInt("tpl", tpl.ID);
  // The count announces how many id fields follow, here 5 + 3 = 8, so the two must be changed
  // together.
  w->addInt("count", static_cast<int>(devices.size()));
  for (int d : devices) w->addInt("id", d);
  auto reply = exchange(*w);
  ASSERT_TRUE(reply);
  EXPECT_EQ(ints(*reply, 1)[0], 1);
  stopServer();  // the handler has ended: every connection request is done

  TDeployTask task;
  ASSERT_EQ(task.queryTaskForName(conn_, "wake them"), 1);
  // The task runs although three of its eight devices could not be woken.
  EXPECT_EQ(task.STATUS, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cpes[static_cast<size_t>(i)]->accepted("/ok"), 1);
    EXPECT_EQ(finish("t_deploy_devices", "DEPLOY_TASK_ID", task.ID, good[static_cast<size_t>(i)]), "-1");
  }
  // A maximum above 1 shows that the devices are woken side by side; one after the other it would
  // stay at 1.
  EXPECT_GT(inFlight.max, 1);
  EXPECT_EQ(other.acceptedTotal(), 0u);
  // Not woken, with or without a URL: pending and waiting for their next Inform, not failed.
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", task.ID, wrongPassword), "-1 1");
  // The first figure is the finish status, still -1 for pending, and the second is the mark of a
  // failed wake. A woken device reads "-1 0".
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", task.ID, unreachable), "-1 1");
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", task.ID, noUrl), "-1 1");
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", task.ID, good[0]), "-1 0");

  // The device that could not be woken still gets its work when it comes on its own.
  std::vector<TConfigContent> items;
  // Asks as the device would in a session of its own: the failed wake must not keep the task's
  // content from it.
  ASSERT_EQ(getProvisionContent(conn_, "00AABB", "GONE", items), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].rpcName, "AddObject");
  auto log = operRowsAll();
  ASSERT_EQ(log.size(), 1u);
  // After the operation's number the description names the template and then the task.
  EXPECT_EQ(log[0].desc, "60208;T1;wake them;");
}

// A configuration task runs from its creation when its devices are woken then; a delayed one waits
// for its time, unwoken, and the hub's poll keeps it waiting.
TEST_F(TaskMessageTest, AConfigTaskStartsAtItsCreationOnlyWhenItsDevicesAreWokenThen) {
  CpeStandIn cpe("cpe", "secret");
  ASSERT_TRUE(cpe.running());
  TProvisionTemplate tpl;
  tpl.NAME = "WHEN";
  ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
  writeFile(templateFile("WHEN"), "AddObject:A.;\r\n");
  // Way 1 with 0 minutes behaves like way 0: status 1 and one connection request. Only way 1 with
  // 30 minutes leaves the task at 0 with its device unwoken.
  struct Case {
    const char* name;
    int way, minutes;
    int status;
    int woken;
  } cases[] = {{"at once", 0, 0, 1, 1}, {"delayed by nothing", 1, 0, 1, 1}, {"delayed", 1, 30, 0, 0}};
  auto pathOf = [](const Case& c) { return "/" + std::to_string(c.way) + "-" + std::to_string(c.minutes); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathOf(c);
    const int device = addDevice("00AABB", std::string("WHEN") + path.substr(1), cpe.url(path), "cpe", "secret");
    auto w = request(3, 1);
    w->addString("l", "admin");
    w->addString("tn", "WHEN");
    w->addString("n", c.name);
    w->addInt("type", 0);
    w->addInt("way", c.way);
    w->addInt("time", c.minutes);
    w->addString("creator", "admin");
    w->addString("desc", "");
    w->addInt("tpl", tpl.ID);
    w->addInt("count", 1);
    w->addInt("id", device);
    auto reply = exchange(*w);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ints(*reply, 1)[0], 1);
    // Ends the read conn_ may have open, so that the queries below see what the module has just
    // committed.
    db_rollback(conn_);
    TDeployTask task;
    ASSERT_EQ(task.queryTaskForName(conn_, c.name), 1);
    EXPECT_EQ(task.STATUS, c.status);
    // No expected status equals -9, so a query that leaves its outputs untouched cannot pass.
    int status = -9, result = -9;
    ASSERT_EQ(task.queryDeviceDeployStatus(conn_, status, result), 1);
    EXPECT_EQ(status, c.status) << "the poll keeps it so";
  }
  stopServer();  // the handlers have ended: every connection request is done
  // The counts are compared in a loop of their own because waking happens after the reply; inside
  // the loop above a request might still be under way.
  for (const Case& c : cases) EXPECT_EQ(cpe.accepted(pathOf(c)), c.woken) << c.name;
}

// A template deleted after the operator chose it (or replaced by another of its name) is refused at
// the task's creation: -2, no task, no link, no device row, no connection request, and the log says
// why with the template's name.
TEST_F(TaskMessageTest, AConfigTaskOfATemplateThatIsGoneIsRefused) {
  CpeStandIn cpe("cpe", "secret");
  ASSERT_TRUE(cpe.running());
  const int device = addDevice("00AABB", "RACE", cpe.url("/race"), "cpe", "secret");
  struct Case {
    const char* name;
    bool replaced;  // deleted and made again: a new id under the old name
  } cases[] = {{"Race2", false}, {"Race3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProvisionTemplate tpl;
    tpl.NAME = c.name;
    ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
    // The id is kept from before the deletion. It stands for the choice the operator's client
    // still holds when it sends the request.
    const int chosen = tpl.ID;
    ASSERT_EQ(TProvisionTemplate::deleteForID(conn_, chosen), 1);
    // Here the name exists again but under a new id. A check by name alone would accept the
    // request, so the refusal shows that the id has to match too.
    if (c.replaced) {
      TProvisionTemplate again;
      again.NAME = c.name;
      ASSERT_EQ(again.addProvisionTemplate(conn_), 1);
    }
    auto w = request(3, 1);
    w->addString("l", "admin");
    w->addString("tn", c.name);
    w->addString("n", std::string("task of ") + c.name);
    w->addInt("type", 0);
    // Way 0 and time 0 would wake the device at once if the task were accepted, which is what
    // gives the final count of zero requests its meaning.
    w->addInt("way", 0);
    w->addInt("time", 0);
    w->addString("creator", "fieldtech");
    w->addString("desc", "");
    w->addInt("tpl", chosen);
    w->addInt("count", 1);
    w->addInt("id", device);
    auto reply = exchange(*w);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ints(*reply, 1)[0], -2);
    TDeployTask task;
    // A result of 0 means that no task of that name was found, so the refusal left no half-made
    // task behind.
    EXPECT_EQ(task.queryTaskForName(conn_, std::string("task of ") + c.name), 0);
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t_deploy_device_config WHERE DEVICE_TEMPALTE_ID=" +
                         std::to_string(chosen)),
              "0");
    // The whole table can be counted because no step of this test stores a device row.
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t_deploy_devices"), "0");
    auto log = operRowsAll();
    // The log grows from case to case, so only its last row belongs to the request just sent.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().desc, std::string("60209;") + c.name + ";task of " + c.name + ";");
    EXPECT_EQ(log.back().why, "65002");
  }
  // Stopping first makes sure that a connection request started after a reply would have been
  // counted by now.
  stopServer();
  EXPECT_EQ(cpe.acceptedTotal(), 0u);
}

// ModifyTask: {retcode}.
std::vector<int> modify(TaskTest& t, int opercode, int id, int status, int port) {
  // The caller chooses the operation (0 runs the task, 1 suspends, 2 resumes, 3 changes) and the
  // status that the client's copy claims. The description is always "changed", so a test can tell
  // whether the request's settings were stored.
  auto w = request(2, 4);
  w->addString("l", "admin");
  w->addInt("op", opercode);
  w->addInt("id", id);
  w->addInt("way", 0);
  w->addInt("time", 0);
  w->addInt("status", status);
  w->addString("desc", "changed");
  w->addInt("result", -1);
  OperatorClient c(port);
  // A failed send or a missing answer gives an empty vector, which equals none of the one-element
  // results the tests expect and so fails them.
  if (!c.send(*w)) return {};
  auto p = c.receive();
  if (!p) return {};
  // The work after the reply is done once the module closes the connection or answers a probe.
  auto probe = request(2, 6);
  // Asks for the device list of task -1. What comes back does not matter, only that it comes.
  probe->addInt("taskid", -1);
  // The probe uses the same connection as the request, so it is taken up only after the work that
  // follows the first reply.
  c.send(*probe);
  c.receive();
  (void)t;
  return {TaskTest::replyInts(*p, 1)[0]};
}

TEST_F(TaskMessageTest, SuspendAndResumeRoundTrip) {
  const int device = addDevice("00AABB", "SN1");
  TProvisionTemplate tpl;
  tpl.NAME = "T";
  ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
  writeFile(templateFile("T"), "AddObject:A.;\r\n");
  // The task is stored as running, so the first suspension has something to stop.
  int task = addDeployTask("roundtrip", 1);
  // Only SN1 has a device row and asks for work. 4242 is a bare id that stands for a device of the
  // task that is already done.
  std::vector<int> devices{device, 4242};
  TDeployTask any;
  int tplId = tpl.ID;
  ASSERT_EQ(any.addDeployDeviceCfg(conn_, task, tplId), 1);
  ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
  // With one device done and one pending the task counts as neither untouched nor finished, so
  // suspending and resuming must work in the middle of a run.
  TDeployTask::updateDeviceDeployStatus(conn_, task, 4242, 3);
  // Each check starts a fresh read: the module changed the rows on its own connections.
  auto served = [&] {
    db_rollback(conn_);
    std::vector<TConfigContent> items;
    getProvisionContent(conn_, "00AABB", "SN1", items);
    return items.size();
  };
  auto stored = [&] {
    db_rollback(conn_);
    TDeployTask t;
    t.queryTaskForID(conn_, task);
    return t;
  };
  // The status as queryDeviceDeployStatus gives it, checked beside the stored column because both
  // have to agree after each step.
  auto derived = [&] {
    TDeployTask t = stored();
    int status = -9, result = -9;
    t.queryDeviceDeployStatus(conn_, status, result);
    return status;
  };
  ASSERT_EQ(served(), 1u);

  // Suspending a running task stores 2, and from then on SN1 is offered nothing: served() falls
  // from 1 to 0.
  EXPECT_EQ(modify(*this, 1, task, 2, port_), std::vector<int>{1});
  EXPECT_EQ(stored().STATUS, 2);
  EXPECT_EQ(derived(), 2);
  EXPECT_EQ(served(), 0u);

  // Taken before the request, so a start time at or after it can only have been set by the
  // resumption.
  const auto before = static_cast<int>(std::time(nullptr));
  // The client claims status 3 while 2 is stored. The task goes back to 1 all the same, and SN1 is
  // served again.
  EXPECT_EQ(modify(*this, 2, task, 3, port_), std::vector<int>{1});
  EXPECT_EQ(stored().STATUS, 1);
  EXPECT_GE(stored().STARTTIME, before);
  EXPECT_EQ(derived(), 1);
  EXPECT_EQ(served(), 1u);

  // A change keeps the status the module holds, whatever the client's copy of the list says.
  EXPECT_EQ(modify(*this, 3, task, 3, port_), std::vector<int>{1});
  EXPECT_EQ(stored().STATUS, 1);
  EXPECT_EQ(stored().DESCRIPTION, "changed");
  EXPECT_EQ(served(), 1u);

  auto log = operRowsAll();
  ASSERT_EQ(log.size(), 2u);  // a successful change is not logged
  EXPECT_EQ(log[0].desc, "60248;roundtrip;");
  EXPECT_EQ(log[1].desc, "60249;roundtrip;");
}

TEST_F(TaskMessageTest, DeleteOfSeveralIdsFailsWhenOneFails) {
  // The task that cannot be deleted stands between two that can, so the deletion of b shows that
  // the module goes on after a failure.
  const int a = addDeployTask("a"), locked = addDeployTask("locked"), b = addDeployTask("b");
  // The trigger makes the database itself reject this one deletion, which gives a real failure for
  // a task that exists.
  db_->exec(
      "CREATE TRIGGER keep_locked BEFORE DELETE ON t_deploy_task FOR EACH ROW BEGIN "
      "IF OLD.NAME = 'locked' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'locked'; END IF; END");
  // Two ids a packet gives {a, locked} and {b}. One failure turns the answer for the whole request
  // into 0, though a and b are gone.
  EXPECT_EQ(sendIdList(2, 5, {}, {a, locked, b}, 2), 0);
  EXPECT_EQ(db_->scalar("SELECT NAME FROM t_deploy_task"), "locked");
  auto log = operRowsAll();
  ASSERT_EQ(log.size(), 3u);
  // The three results joined read "101": one log row for each id in the order sent, with the
  // locked task in the middle.
  EXPECT_EQ(log[0].result + log[1].result + log[2].result, "101");
  EXPECT_EQ(log[1].why, "65005;");
  EXPECT_EQ(log[0].why, "");

  EXPECT_EQ(sendIdList(2, 5, {}, {b}, 2), 1);   // a task that is not there: nothing fails
  // An empty request is not a success, unlike one that names a task already gone.
  EXPECT_EQ(sendIdList(2, 5, {}, {}, 2), 0);    // nothing named, nothing deleted
}

// The rows of a task, five a packet: each its state as the clients read it (a device not woken
// waits), its fault, and how many of a failed device's lines it took.
TEST_F(TaskMessageTest, DeviceListOfATask) {
  int task = addDeployTask("list");
  // Six devices are one more than a packet holds, so the list must come as 5 and 1.
  std::vector<int> devices{1, 2, 3, 4, 5, 6};
  TDeployTask any;
  ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
  // Device 2 failed with fault 9003 after one of its four lines, the only row here with a fault to
  // carry.
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, task, 2, 2, 9003, "Invalid arguments", 1, 4), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, task, 3, 3), 1);
  // The row stays pending in the table; only the wake is marked as failed. The list then shows
  // state 1 where the other pending devices show -1.
  ASSERT_EQ(TDeployTask::markDeviceWakeFailed(conn_, task, 4), 1);
  // Each string is device, state, fault code, fault text, lines applied and line count. An empty
  // fault text leaves two blanks in a row, as in "1 -1 0  0 0".
  const std::vector<std::string> sent{"1 -1 0  0 0", "2 2 9003 Invalid arguments 1 4", "3 3 0  0 0",
                                      "4 1 0  0 0",  "5 -1 0  0 0",                   "6 -1 0  0 0"};
  struct Case {
    // The id after the task's own belongs to no task. It is still answered, with one packet that
    // holds no rows, so the client is not left waiting.
    int task;
    std::vector<int> perPacket;
  } cases[] = {{task, {5, 1}}, {task + 1, {0}}};
  for (const Case& c : cases) {
    OperatorClient client(port_);
    auto w = request(2, 6);
    w->addInt("taskid", c.task);
    ASSERT_TRUE(client.send(*w));
    std::vector<Packet> packets = readList(client);
    std::vector<int> counts;
    std::vector<std::string> rows;
    for (const Packet& p : packets) {
      FieldReader r = p.reader();
      int total = 0, number = 0, n = 0;
      r.readInt("t", total);
      r.readInt("n", number);
      while (r.nextSequence("d")) {
        int id = 0, device = 0, state = 0, code = 0, applied = 0, lines = 0;
        std::string fault;
        // The fault text is read in a way that allows a null, since most devices have no fault.
        EXPECT_TRUE(r.readInt("a", id) && r.readInt("b", device) && r.readInt("c", state) &&
                    r.readInt("faultcode", code) && r.readNullOrString("faultstring", fault, 1025) &&
                    r.readInt("linesapplied", applied) && r.readInt("linecount", lines));
        EXPECT_EQ(id, task);
        rows.push_back(std::to_string(device) + " " + std::to_string(state) + " " + std::to_string(code) + " " +
                       fault + " " + std::to_string(applied) + " " + std::to_string(lines));
        ++n;
      }
      counts.push_back(n);
    }
    EXPECT_EQ(counts, c.perPacket);
    EXPECT_EQ(rows, c.task == task ? sent : std::vector<std::string>{});
  }
}

// Deploy (2/7) and backup (4/9) tasks lose their device rows alike; other tasks keep theirs and a
// success writes no operation-log row.
TEST_F(TaskMessageTest, DeviceRowsOfOneTaskAreDeleted) {
  struct Case {
    int group, command;
    const char* table;
    const char* taskColumn;
    bool backup;
  } cases[] = {{2, 7, "t_deploy_devices", "DEPLOY_TASK_ID", false},
               {4, 9, "t_backup_devices", "BACKUP_TASK_ID", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Both tasks hold the same three devices, so a deletion that went by device and not by task
    // would empty the second one too.
    std::vector<int> devices{11, 12, 13};
    int tasks[2] = {};
    for (int i = 0; i < 2; ++i) {
      const std::string name = std::string(c.table) + "-" + std::to_string(i);
      // Both calls create a task of the same name pattern; the flag picks the kind, and below it
      // picks the matching way of adding devices.
      tasks[i] = c.backup ? addBackupTask(name, 0) : addDeployTask(name);
      TDeployTask any;
      ASSERT_EQ(c.backup ? TBackupDevices::addBackupTaskDevices(conn_, "op1", tasks[i], devices)
                         : any.addDeployDevices(conn_, tasks[i], devices),
                1);
    }
    auto w = request(c.group, c.command);
    // This request names its login field "Login operator", while the requests in the other tests
    // here use "l".
    w->addString("Login operator", "admin");
    w->addInt("id", tasks[0]);
    auto reply = exchange(*w);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ints(*reply, 1), std::vector<int>{1});
    const std::string count = std::string("SELECT * FROM ") + c.table + " WHERE " + c.taskColumn + " = ";
    // The first task loses all its rows while the second keeps its three.
    EXPECT_EQ(db_->rowCount(count + std::to_string(tasks[0])), 0);
    EXPECT_EQ(db_->rowCount(count + std::to_string(tasks[1])), 3);
    EXPECT_TRUE(operRowsAll().empty());
  }
}

// Admin changes a task, then its devices in the requests after, each carrying the counter the one
// before returned. Bea opened the form between admin's first and second request: each of her requests
// is refused naming admin, and the devices admin saved stay.
TEST_F(TaskMessageTest, TheDevicesSavedAfterTheTaskCarryTheCounterTheTasksSaveReturned) {
  int task = addDeployTask("shared");
  std::vector<int> old{11, 12};
  TDeployTask any;
  ASSERT_EQ(any.addDeployDevices(conn_, task, old), 1);
  // Sends a change together with the counter the client last saw. The description names the login,
  // so the stored text tells whose save went through.
  auto modifyTask = [&](const std::string& login, int seq) {
    auto w = request(2, 4);
    w->addString("l", login);
    w->addInt("op", 3);
    w->addInt("id", task);
    w->addInt("way", 0);
    w->addInt("time", 0);
    w->addInt("status", 1);
    w->addString("desc", "by " + login);
    w->addInt("result", 0);
    w->addInt("seq", seq);
    return readSaveAnswer(exchange(*w));
  };
  auto deleteDevices = [&](const std::string& login, int seq) {
    auto w = request(2, 7);
    w->addString("l", login);
    w->addInt("id", task);
    w->addInt("seq", seq);
    return readSaveAnswer(exchange(*w));
  };
  // Adds devices in a series of one packet, with total and number both 1, and puts the counter
  // before the ids.
  auto addDevices = [&](const std::string& login, int seq, const std::vector<int>& ids) {
    OperatorClient c(port_);
    auto w = request(2, 2, 1, 1);
    w->addInt("total", 1);
    w->addInt("number", 1);
    w->addString("l", login);
    w->addInt("opercode", 0);
    w->addInt("taskId", task);
    w->addInt("seq", seq);
    for (size_t i = 0; i < ids.size(); ++i) {
      w->addSequence("s", static_cast<int>(i + 1));
      w->addInt("id", ids[i]);
    }
    EXPECT_TRUE(c.send(*w));
    return readSaveAnswer(c.receive());
  };
  auto devices = [&] {
    return db_->scalar("SELECT GROUP_CONCAT(DEVICE_ID ORDER BY DEVICE_ID) FROM t_deploy_devices WHERE DEPLOY_TASK_ID = " +
                       std::to_string(task));
  };
  // Lower bound for the time that the refusals report; the upper one is read after each answer.
  const std::time_t before = std::time(nullptr);
  // A new task stands at counter 0, so sending 0 matches, and this save raises it to 1.
  ASSERT_EQ(modifyTask("admin", 0).result, 1);
  const int beaOpened = 1;  // what the list gave her now
  // The removal carries 1 and returns 2. The addition must then carry that 2, not the 1 admin
  // began with, and returns 3.
  const SaveAnswer removed = deleteDevices("admin", 1);
  ASSERT_EQ(removed.result, 1);
  EXPECT_EQ(removed.seq, 2);
  const SaveAnswer added = addDevices("admin", removed.seq, {21, 22, 23});
  ASSERT_EQ(added.result, 1);
  EXPECT_EQ(added.seq, 3);
  EXPECT_EQ(devices(), "21,22,23");

  qarv::modules::test::openActingSession(*db_, "bea");
  struct Case {
    const char* request;
    std::function<SaveAnswer()> send;
  } cases[] = {
      {"the task", [&] { return modifyTask("bea", beaOpened); }},
      {"its devices removed", [&] { return deleteDevices("bea", beaOpened); }},
      {"its devices added", [&] { return addDevices("bea", beaOpened, {31}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const SaveAnswer a = c.send();
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.who, "admin");
    // The refusal tells when the other operator saved, so the time must lie between the start of
    // admin's saves and now.
    EXPECT_GE(a.when, before);
    EXPECT_LE(a.when, std::time(nullptr));
    EXPECT_EQ(devices(), "21,22,23");
    // The counter is 3 after admin's three saves and stays there: a refused request neither raises
    // it nor changes the description or the modifier.
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', DESCRIPTION, MODIFYSEQ, MODIFIER) FROM t_deploy_task WHERE ID = " +
                          std::to_string(task)),
              "by admin|3|admin");
  }
  // Without a counter (an older client) the devices are stored as before.
  qarv::modules::test::openActingSession(*db_, "admin");
  EXPECT_EQ(sendIdList(2, 2, {0, task}, {41}), 1);
  // The new device joins the three already stored; adding does not replace the list.
  EXPECT_EQ(devices(), "21,22,23,41");
}

TEST_F(TaskMessageTest, EmptyTaskListIsAnsweredZeroOfZero) {
  OperatorClient client(port_);
  auto w = request(2, 3);
  ASSERT_TRUE(client.send(*w));
  auto p = client.receive();
  ASSERT_TRUE(p) << "the client waits for an answer";
  FieldReader r = p->reader();
  // Starting at -1 makes the zeros below values that were really read from the packet.
  int total = -1, number = -1;
  ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number));
  EXPECT_EQ(total, 0);
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(r.nextSequence("task"));
}

TEST_F(TaskMessageTest, ModifyKeepsTheTaskTimes) {
  // stored is the status in the database and status the one the client sends. Only the resumption,
  // sent with operation 2, may move the start time.
  struct Case {
    const char* name;
    int opercode, stored, status;
    bool startTimeIsNow;
  } cases[] = {
      {"change", 3, 1, 1, false},
      {"suspend", 1, 1, 2, false},
      {"resume", 2, 3, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int task = addDeployTask(c.name, c.stored);
    // Fixed times far in the past, so a rewrite with the current time or with zero is noticed.
    db_->exec("UPDATE t_deploy_task SET STARTTIME = 1000, ENDTIME = 2000 WHERE ID = " + std::to_string(task));
    const auto before = std::time(nullptr);
    ASSERT_EQ(modify(*this, c.opercode, task, c.status, port_), std::vector<int>{1});
    db_rollback(conn_);
    TDeployTask t;
    ASSERT_EQ(t.queryTaskForID(conn_, task), 1);
    if (c.startTimeIsNow)
      EXPECT_GE(t.STARTTIME, before);
    else
      EXPECT_EQ(t.STARTTIME, 1000);
    // The end time survives all three operations, the resumption included.
    EXPECT_EQ(t.ENDTIME, 2000);
    // Only a change writes what the client sends of the task's settings.
    EXPECT_EQ(t.DESCRIPTION, c.opercode == 3 ? "changed" : "desc of " + std::string(c.name));
  }
}

// ModifyTask with the status and result of a client's copy of the list: {retcode}.
std::vector<int> modifyFromCopy(TaskTest& t, int opercode, int id, int status, int result, int port) {
  (void)t;
  // Sends the status and result as a client's outdated list would hold them, along with way 1 and
  // time 30, and a description that shows whether the request's settings were taken.
  auto w = request(2, 4);
  w->addString("l", "admin");
  w->addInt("op", opercode);
  w->addInt("id", id);
  w->addInt("way", 1);
  w->addInt("time", 30);
  w->addInt("status", status);
  w->addString("desc", "from the copy");
  w->addInt("result", result);
  OperatorClient c(port);
  if (!c.send(*w)) return {};
  // No probe follows here, and the callers read the task as soon as the reply is in, so the step
  // has to be stored before the module answers.
  auto p = c.receive();
  if (!p) return {};
  return {TaskTest::replyInts(*p, 1)[0]};
}

TEST_F(TaskMessageTest, StepsFollowTheStoredStatusNotTheClientsCopy) {
  // What counts is the stored status. The client sends 3 for a task it thinks is waiting; if 0 is
  // stored the task becomes 3, but if it has started and 1 is stored it becomes 2. A suspension or
  // resumption that does not fit the stored status returns -1 and leaves the row alone.
  struct Case {
    const char* what;
    int stored, storedResult;
    int opercode, sentStatus, sentResult;
    int retcode, status, result;
  } cases[] = {
      {"change of a task that finished since the list was read", 4, 2, 3, 1, -1, 1, 4, 2},
      {"hang up of a finished task", 4, 2, 1, 3, -1, -1, 4, 2},
      {"resume of a finished task", 4, 1, 2, 0, -1, -1, 4, 1},
      {"hang up of a waiting task", 0, -1, 1, 3, 0, 1, 3, -1},
      {"hang up of a task that started since", 1, -1, 1, 3, 0, 1, 2, -1},
      {"hang up of a suspended task", 3, -1, 1, 3, 0, -1, 3, -1},
      {"resume of a suspending task", 2, 1, 2, 0, 0, 1, 1, 1},
      {"resume of a task that is not suspended", 0, -1, 2, 0, 0, -1, 0, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int task = addDeployTask("copy " + std::to_string(++n), c.stored);
    // The direct update gives each case its own result and a description that no request sends, so
    // any write to either shows.
    db_->exec("UPDATE t_deploy_task SET RESULT = " + std::to_string(c.storedResult) +
              ", DESCRIPTION = 'stored' WHERE ID = " + std::to_string(task));
    EXPECT_EQ(modifyFromCopy(*this, c.opercode, task, c.sentStatus, c.sentResult, port_),
              std::vector<int>{c.retcode});
    db_rollback(conn_);
    TDeployTask t;
    ASSERT_EQ(t.queryTaskForID(conn_, task), 1);
    EXPECT_EQ(t.STATUS, c.status);
    EXPECT_EQ(t.RESULT, c.result);
    // The client's text is stored only for a change that succeeded. Suspending and resuming leave
    // the description alone even when they return 1.
    EXPECT_EQ(t.DESCRIPTION, c.opercode == 3 && c.retcode == 1 ? "from the copy" : "stored");
  }
  // A refused step is logged as a failed one.
  const auto log = operRowsAll();
  ASSERT_FALSE(log.empty());
  // The first case is a successful change and leaves no log row, so the log begins with the
  // refused suspension of the second task.
  EXPECT_EQ(log[0].desc, "60248;copy 2;");
  EXPECT_EQ(log[0].result, "0");
}

TEST_F(TaskMessageTest, StepOnATaskThatIsGoneFails) {
  // A task that does not exist gives 0, distinct from the -1 for a step that its stored status
  // does not allow.
  EXPECT_EQ(modifyFromCopy(*this, 3, 4711, 0, -1, port_), std::vector<int>{0});
  EXPECT_EQ(modifyFromCopy(*this, 1, 4711, 3, -1, port_), std::vector<int>{0});
}

TEST_F(TaskMessageTest, ExecuteOfAFinishedTaskRunsItAgain) {
  TProvisionTemplate tpl;
  tpl.NAME = "RERUN";
  ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
  writeFile(templateFile("RERUN"), "AddObject:A.;\r\n");
  CpeStandIn cpe("cpe", "secret");
  ASSERT_TRUE(cpe.running());
  struct Case {
    const char* name;
    std::vector<int> before, after;  // FINISH_STATUS of the task's two devices
    bool reset;                      // the end time of the last run goes
  } cases[] = {
      {"finished, all done", {3, 3}, {-1, -1}, true},
      {"finished, one failed", {3, 2}, {-1, -1}, true},
      {"still running: the finished device stays", {3, -1}, {3, -1}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    // Only the first device has a URL and can be woken; the second shows that a device without one
    // takes part in the new run as well.
    std::vector<int> devices{addDevice("00AABB", "RUN" + tag, cpe.url("/run" + tag), "cpe", "secret"),
                             addDevice("00AABB", "NOURL" + tag)};
    // All three cases store status 4, the last one too, although one of its devices is pending.
    // Whether the run starts afresh therefore depends on the device rows and not on this column.
    int task = addDeployTask(std::string("rerun ") + tag, 4);
    TDeployTask any;
    int tplId = tpl.ID;
    ASSERT_EQ(any.addDeployDeviceCfg(conn_, task, tplId), 1);
    ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
    for (size_t i = 0; i < devices.size(); ++i)
      TDeployTask::updateDeviceDeployStatus(conn_, task, devices[i], c.before[i]);
    db_->exec("UPDATE t_deploy_task SET STARTTIME = 1000, ENDTIME = 2000 WHERE ID = " + std::to_string(task));
    // A download of the last run that the CPE accepted but never reported.
    ASSERT_EQ(addTransferWait(conn_, devices[0], "config task " + std::to_string(task), kTransferConfigTask, task, 1),
              1);

    const auto before = std::time(nullptr);
    ASSERT_EQ(modify(*this, 0, task, 4, port_), std::vector<int>{1});
    // A re-run does not wait for the old transfer's report.
    std::vector<std::pair<int, int>> waiting;
    // Waits of the last day are asked for, so the one added above would be found if it were still
    // there.
    ASSERT_EQ(queryTransferWaits(conn_, devices[0], 24 * 3600, waiting), 1);
    EXPECT_EQ(waiting.size(), c.reset ? 0u : 1u);
    // With every device ended, {3, 2} becomes {-1, -1}. With one still pending, {3, -1} stays as
    // it is, so work already done is not repeated in the middle of a run.
    for (size_t i = 0; i < devices.size(); ++i)
      EXPECT_EQ(finish("t_deploy_devices", "DEPLOY_TASK_ID", task, devices[i]), std::to_string(c.after[i]));
    db_rollback(conn_);
    TDeployTask t;
    ASSERT_EQ(t.queryTaskForID(conn_, task), 1);
    EXPECT_EQ(t.STATUS, 1);
    EXPECT_GE(t.STARTTIME, before);
    // A fresh run has no end yet, so the time goes back to 0; a run that merely goes on keeps what
    // is stored.
    EXPECT_EQ(t.ENDTIME, c.reset ? 0 : 2000);
    // The device is woken and, in its session, finds the work once more.
    EXPECT_EQ(cpe.accepted("/run" + tag), 1);
    std::vector<TConfigContent> items;
    ASSERT_EQ(getProvisionContent(conn_, "00AABB", "RUN" + tag, items), 1);
    // In the third case the first device is woken as well, but its row still says done, so its
    // session finds nothing to do.
    EXPECT_EQ(items.size(), c.after[0] == -1 ? 1u : 0u);
  }
}

TEST_F(TaskMessageTest, TemplateOrSoftwareOfAnUnfinishedTaskIsNotDeleted) {
  struct Case {
    // Software and template share one rule: a pending device row protects them, whether or not its
    // wake failed, while 2 and 3 both count as ended and a task without devices protects nothing.
    const char* name;
    bool software;
    std::vector<int> devices;  // FINISH_STATUS of the task's device rows; 4 marks a failed connection request
    bool deleted;
  } cases[] = {
      {"template, device pending", false, {3, -1}, false},
      {"template, device unheard after a failed connection request", false, {3, 4}, false},
      {"template, task finished", false, {3, 2}, true},
      {"template, task without devices", false, {}, true},
      {"software, device pending", true, {-1}, false},
      {"software, task finished", true, {2, 3}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "LIB" + std::to_string(++n);
    int id = 0;
    if (c.software) {
      TSoftwareLibrary s;
      s.name = name;
      ASSERT_EQ(s.addSoftware(conn_), 1);
      // The library entry has a file beside its row, so the deletion can be checked on both.
      writeFile(softwareFile(name), "image");
      id = s.id;
    } else {
      TProvisionTemplate tpl;
      tpl.NAME = name;
      ASSERT_EQ(tpl.addProvisionTemplate(conn_), 1);
      writeFile(templateFile(name), "AddObject:A.;\r\n");
      id = tpl.ID;
    }
    int task = addDeployTask("uses " + name);
    TDeployTask any;
    if (c.software) {
      ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, task, id), 1);
    } else {
      ASSERT_EQ(any.addDeployDeviceCfg(conn_, task, id), 1);
    }
    std::vector<int> devices;
    // These ids have no device behind them. The test needs only the task's own rows, whose status
    // decides.
    for (size_t i = 0; i < c.devices.size(); ++i) devices.push_back(5000 + static_cast<int>(i));
    ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
    for (size_t i = 0; i < devices.size(); ++i) {
      if (c.devices[i] == 4)
        TDeployTask::markDeviceWakeFailed(conn_, task, devices[i]);
      else
        TDeployTask::updateDeviceDeployStatus(conn_, task, devices[i], c.devices[i]);
    }
    // Deletions of earlier cases have left rows in the log, so the count before the request shows
    // that it adds exactly one.
    const size_t logged = operRowsAll().size();

    // Software is deleted by command 4 of group 5, a template by command 3 of group 1.
    EXPECT_EQ(sendIdList(c.software ? 5 : 1, c.software ? 4 : 3, {}, {id}), c.deleted ? 1 : 0);
    const std::string table = c.software ? "t_device_software" : "t_device_tempalte";
    EXPECT_EQ(db_->rowCount("SELECT ID FROM " + table + " WHERE ID = " + std::to_string(id)), c.deleted ? 0 : 1);
    // The file must share the fate of the row: gone after a deletion, and still there after a
    // refusal, since the unfinished task needs it.
    EXPECT_EQ(exists(c.software ? softwareFile(name) : templateFile(name)), !c.deleted);
    auto log = operRowsAll();
    ASSERT_EQ(log.size(), logged + 1);
    EXPECT_EQ(log.back().result, c.deleted ? "1" : "0");
    EXPECT_EQ(log.back().why, c.deleted ? "" : "65012");
  }
}

TEST_F(TaskMessageTest, DevicesAreWokenOneByOneWhenNoThreadCanBeStarted) {
  // Throws what std::thread throws when the system has no thread to give, so the module meets that
  // condition on every attempt.
  provision::setWakeThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // The starter outlives the test, so it is reset in a destructor. That also runs when an ASSERT
  // returns early; otherwise later tests would wake their devices with a starter that throws.
  struct Restore {
    ~Restore() { provision::setWakeThreadStarter({}); }
  } restore;
  std::vector<std::unique_ptr<CpeStandIn>> cpes;
  std::vector<int> devices;
  for (int i = 0; i < 3; ++i) {
    cpes.push_back(std::make_unique<CpeStandIn>("cpe", "secret"));
    devices.push_back(addDevice("00AABB", "ONE" + std::to_string(i), cpes.back()->url("/one"), "cpe", "secret"));
  }
  // The task is stored as finished and then executed again by operation 0, which wakes its
  // devices.
  int task = addDeployTask("one by one", 4);
  TDeployTask any;
  ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
  ASSERT_EQ(modify(*this, 0, task, 1, port_), std::vector<int>{1});
  for (size_t i = 0; i < cpes.size(); ++i) {
    // Without threads each device is still woken exactly once, and none is left out.
    EXPECT_EQ(cpes[i]->accepted("/one"), 1);
    EXPECT_EQ(finish("t_deploy_devices", "DEPLOY_TASK_ID", task, devices[i]), "-1");
  }
  // The module goes on serving.
  EXPECT_EQ(modify(*this, 3, task, 1, port_), std::vector<int>{1});
}

// A transfer's report that no wait holds (its answer could not be read, or never came) decides the
// device's row only where nothing else did: a pending row, or one failed without a Fault of the CPE, of
// that one transfer.
TEST_F(TaskMessageTest, AReportNoWaitHoldsDecidesOnlyARowNothingElseDecided) {
  // stored is 1 where the report decides the row and 2 where the row is left as it was. The report
  // may turn a failure into success, or give it the CPE's own fault: a row at 2|0 that is reported
  // with 9010 becomes "2|9010|Download failure".
  struct Case {
    const char* name;
    int finish, code, lines;
    const char* text;
    int reported;         // the report's fault code
    int stored;           // finishUnwaitedTransfer's answer
    std::string row;      // FINISH_STATUS|FAULTCODE|FAULTSTRING after it
  } cases[] = {
      {"pending", -1, 0, 0, "", 0, 1, "3|0|"},
      {"failed for its unreadable answer", 2, 0, 0, "answer not readable: missing <StartTime>", 0, 1, "3|0|"},
      {"failed for its unreadable answer, reported failed", 2, 0, 0, "answer not readable", 9010, 1,
       "2|9010|Download failure"},
      {"failed by a Fault of the CPE", 2, 9003, 0, "Invalid arguments", 0, 2, "2|9003|Invalid arguments"},
      {"one of several lines", 2, 0, 3, "answer not readable", 0, 2, "2|0|answer not readable"},
      {"done", 3, 0, 0, "", 9010, 2, "3|0|"},
  };
  // No transfer wait is added for these devices, so the report can be matched only by device, kind
  // and task.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int device = addDevice("00AABB", "UNWAITED" + std::to_string(++n));
    int task = addDeployTask(std::string("unwaited ") + std::to_string(n));
    std::vector<int> devices{device};
    TDeployTask any;
    ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
    // The row is put into its state directly, since some of these combinations would otherwise
    // need a whole session with a device.
    db_->exec("UPDATE t_deploy_devices SET FINISH_STATUS = " + std::to_string(c.finish) +
              ", FAULTCODE = " + std::to_string(c.code) + ", FAULTSTRING = '" + c.text + "', LINECOUNT = " +
              std::to_string(c.lines) + " WHERE DEPLOY_TASK_ID = " + std::to_string(task));
    db_->exec("COMMIT");
    EXPECT_EQ(finishUnwaitedTransfer(conn_, device, kTransferConfigTask, task, c.reported,
                                     c.reported ? "Download failure" : ""),
              c.stored);
    // CONCAT_WS leaves out a NULL but keeps an empty string. The expected "3|0|" with its last bar
    // therefore requires FAULTSTRING to be empty and not NULL.
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                          " DEPLOY_TASK_ID = " + std::to_string(task)),
              c.row);
  }
}


// The question before a device's deletion: the deploy and backup tasks with a row of one of the devices
// still pending, each named once in name order, at most 20 of a kind and then a record of kind 0;
// more ids than one request may name are refused.
TEST_F(TaskMessageTest, TheTasksHoldingDevicesAreNamedOnceEachInNameOrder) {
  // The names run against the ids, b-deploy being 1 and a-deploy 2, so a list in id order would be
  // noticed.
  db_->exec("INSERT INTO t_deploy_task (ID, NAME) VALUES (1, 'b-deploy'), (2, 'a-deploy'), (3, 'done-deploy')");
  // Task 1 holds devices 7 and 8 and must be named once when both are asked for. Task 3 has only
  // ended rows, 3 and 2, and must not appear.
  db_->exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES "
            "(1, 7, -1, 0), (1, 8, -1, 1), (2, 8, -1, 0), (3, 7, 3, 0), (3, 8, 2, 0)");
  db_->exec("INSERT INTO t_backup_task (ID, NAME) VALUES (1, 'nightly')");
  db_->exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (1, 8, -1), (1, 9, 4)");
  // 21 tasks are one more than the limit for a kind. Their numbers all have three digits, so name
  // order and number order agree.
  for (int i = 0; i < 21; ++i) {
    db_->exec("INSERT INTO t_backup_task (ID, NAME) VALUES (" + std::to_string(100 + i) + ", 'many-" +
              std::to_string(100 + i) + "')");
    // The finish status is left to the column's default, which must count as pending for these
    // tasks to be named.
    db_->exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID) VALUES (" + std::to_string(100 + i) + ", 50)");
  }
  db_->exec("COMMIT");
  // Sends one request for the given ids and joins the records of all reply packets into a single
  // string, so order, repetition and the final mark are checked in one comparison.
  auto ask = [&](const std::vector<int>& ids) {
    OperatorClient client(port_);
    auto w = request(2, 8);
    for (size_t i = 0; i < ids.size(); ++i) {
      w->addSequence("device", static_cast<int>(i + 1));
      w->addInt("deviceid", ids[i]);
    }
    EXPECT_TRUE(client.send(*w));
    std::string out;
    for (const Packet& p : readList(client)) {
      FieldReader r = p.reader();
      int total = 0, number = 0;
      EXPECT_TRUE(r.readInt("t", total) && r.readInt("n", number));
      while (r.nextSequence("task")) {
        int kind = 0;
        std::string name;
        EXPECT_TRUE(r.readInt("kind", kind) && r.readNullOrString("name", name, 401));
        // A record reads kind:name, with 1 for a deploy task and 2 for a backup task; the mark of
        // more has kind 0 and no name.
        out += std::to_string(kind) + ":" + name + ";";
      }
    }
    return out;
  };
  struct Case {
    std::vector<int> ids;
    std::string named;
  } cases[] = {
      {{7}, "1:b-deploy;"},  // a done row holds nothing
      {{8}, "1:a-deploy;1:b-deploy;2:nightly;"},  // a device not woken waits too
      {{7, 8}, "1:a-deploy;1:b-deploy;2:nightly;"},
      {{9}, ""},  // an uploaded file waits for the operator's client, not for the device
      {{404}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.ids), c.named);
  std::string many;
  // Stops at many-119, the twentieth name. many-120 is not sent, and the record "0:;" takes its
  // place.
  for (int i = 100; i < 120; ++i) many += "2:many-" + std::to_string(i) + ";";
  EXPECT_EQ(ask({50}), many + "0:;") << "20 named, then the mark of more";
  {
    OperatorClient client(port_);
    auto w = request(2, 8);
    // 301 ids are the smallest number over the limit of 300.
    for (int i = 0; i < 301; ++i) {
      w->addSequence("device", i + 1);
      w->addInt("deviceid", i);
    }
    ASSERT_TRUE(client.send(*w));
    const auto refused = client.receive();
    ASSERT_TRUE(refused);
    EXPECT_LE(refused->bytes.size(), 8u) << "more than 300 ids: refused";
  }
}

}  // namespace
}  // namespace provtest
