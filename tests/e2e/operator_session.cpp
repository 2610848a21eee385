/*
 * Builds operator requests field by field, sends them to the hub over a fresh connection per
 * exchange, and reads back the leading integers of the reply. The login request stores the session
 * secret and the session id, so it has to come before the others. Small requests go through ask,
 * file contents through upload, and replies of several packets through askList. The library and
 * task helpers chain these calls: the id returned by the first request goes into the next, and a
 * failure at any step ends the chain with 0.
 */
#include "tests/e2e/operator_session.h"

#include <algorithm>
#include <ctime>

#include "platform/wirelink/packet_reader.h"
#include "tests/support/sessionsecret.h"

namespace e2e {

namespace {
constexpr int kFragment = 4050;
// Applies to each receive separately, so a list of several packets may take longer than this in
// total.
constexpr int kReplyTimeoutMs = 20000;
}  // namespace

// The casts keep only the low byte of each argument, so every value must lie in 0 to 255. The
// caller adds its fields afterwards, in the order the hub reads them.
std::unique_ptr<PacketWriter> request(int module, int group, int command, int kind, int replyWanted) {
  auto w = std::make_unique<PacketWriter>(qarv::packet::LogContext{});
  w->setHeader(static_cast<uint8_t>(kind), static_cast<uint8_t>(module), static_cast<uint8_t>(group),
               static_cast<uint8_t>(command), static_cast<uint8_t>(replyWanted));
  return w;
}

// Stops at the first field that does not read as an integer, so callers must check the size before
// indexing. With n = 2, a reply holding just a result code gives one element.
std::vector<int> leadingInts(const Packet& reply, int n) {
  qarv::packet::FieldReader r(qarv::packet::LogContext{}, reply.data(), static_cast<int>(reply.size()));
  std::vector<int> v;
  int x = 0;
  while (static_cast<int>(v.size()) < n && r.readInt("x", x)) v.push_back(x);
  return v;
}

// Reads the reply itself instead of using ask, because text fields lie between the integers and
// the secret. A missing reply or an unreadable result code gives -1; a refusal returns the hub's
// own code and leaves the stored secret and id as they were.
int OperatorSession::logIn(const std::string& password, int listenPort) {
  auto w = request(1, 1, 1);
  w->addBitString("Login", login_.data(), static_cast<int>(login_.size()));
  w->addBitString("Password", password.data(), static_cast<int>(password.size()));
  w->addInt("ConnectPort", port_);
  w->addInt("ListenPort", listenPort);
  qarv::test::HubClient c(port_);
  Packet reply;
  if (!c.send(w->finish(), w->length()) || !c.receive(reply, kReplyTimeoutMs)) return -1;
  // The session's secret follows the fields of the reply; the operator's requests open with it.
  qarv::packet::FieldReader r(qarv::packet::LogContext{}, reply.data(), static_cast<int>(reply.size()));
  int result = -1, id = 0, algorithm = 0;
  std::string text, secret;
  if (!r.readInt("retcode", result)) return -1;
  // The chain follows the field order of the reply, each read moving on to the next field. The key
  // field is read only when algorithm is 0; for other values the secret comes directly after
  // algorithm. The password and key land in text merely to step over them.
  if (result == 1 && r.readInt("id", id) && r.readBitText("password", text, 100) && r.readInt("algorithm", algorithm) &&
      (algorithm != 0 || r.readBitText("key", text, 100)) && r.readText("secret", secret, 64)) {
    qarv::test::setSessionSecret(secret);
    sessionId_ = id;
  }
  return result;
}

int OperatorSession::logOut() {
  auto w = request(1, 1, 16);
  w->addString("login", login_);
  w->addInt("id", sessionId_);
  const std::vector<int> reply = ask(*w, 1);
  return reply.empty() ? -1 : reply[0];
}

// An empty vector stands for a failed send, a timeout or a reply that does not begin with an
// integer; callers cannot tell these apart.
std::vector<int> OperatorSession::ask(PacketWriter& w, int n) {
  qarv::test::HubClient c(port_);
  Packet reply;
  if (!c.send(w.finish(), w.length()) || !c.receive(reply, kReplyTimeoutMs)) return {};
  return leadingInts(reply, n);
}

std::vector<int> OperatorSession::upload(int module, int group, int command, const std::vector<int>& ownInts,
                                         const std::string& data, int n) {
  // One connection carries all the fragments, and a single reply is read after the last of them.
  qarv::test::HubClient c(port_);
  // Rounds up without adding an empty fragment on exact multiples: 9000 bytes give 8999 / 4050 + 1
  // = 3 fragments, 8100 bytes give 8099 / 4050 + 1 = 2. Empty data still sends one packet with no
  // content.
  const int count = data.empty() ? 1 : static_cast<int>((data.size() - 1) / kFragment + 1);
  for (int number = 1; number <= count; ++number) {
    const size_t off = static_cast<size_t>(number - 1) * kFragment;
    // Full fragments carry 4050 bytes and the last one the rest: for 9000 bytes the third starts
    // at 8100 and carries 900.
    const size_t size = std::min<size_t>(kFragment, data.size() - std::min(off, data.size()));
    // The plug-in asks for the answer on a short last packet only; these requests answer anyway.
    const bool lastShort = number == count && data.size() % kFragment != 0;
    auto w = request(module, group, command, 4, lastShort ? 1 : 0);
    w->addInt("total", count);
    w->addInt("number", number);
    w->addString("login", login_);
    for (int v : ownInts) w->addInt("own", v);
    w->addBitString("content", data.data() + off, static_cast<int>(size));
    if (!c.send(w->finish(), w->length())) return {};
  }
  Packet reply;
  if (!c.receive(reply, kReplyTimeoutMs)) return {};
  return leadingInts(reply, n);
}

// On a failed send or a timeout the packets collected so far are returned, so a caller that needs
// the whole list must check that the last packet's two leading integers match.
std::vector<Packet> OperatorSession::askList(PacketWriter& w) {
  qarv::test::HubClient c(port_);
  std::vector<Packet> packets;
  if (!c.send(w.finish(), w.length())) return packets;
  for (;;) {
    Packet p;
    if (!c.receive(p, kReplyTimeoutMs)) return packets;
    packets.push_back(p);
    auto lead = leadingInts(p, 2);
    // The first two integers are the total and the packet number: with a total of 3 the loop reads
    // 3/1 and 3/2 and ends on 3/3. A packet without both also ends it, since no more can be known
    // to follow.
    if (lead.size() < 2 || lead[0] == lead[1]) return packets;
  }
}

namespace {

int now() { return static_cast<int>(std::time(nullptr)); }

// The second INTEGER of a reply whose first is 1 (the new row's id), else 0.
int idOf(const std::vector<int>& reply) { return reply.size() >= 2 && reply[0] == 1 ? reply[1] : 0; }

// A task's device list in one packet: total 1, number 1, login, the request's own field, the task, the ids.
bool sendDevices(OperatorSession& op, int group, int command, const char* ownField, int ownValue, int taskId,
                 const std::vector<int>& deviceIds) {
  auto w = request(3, group, command);
  w->addInt("total", 1);
  w->addInt("number", 1);
  w->addString("login", op.login());
  w->addInt(ownField, ownValue);
  w->addInt("task", taskId);
  for (size_t i = 0; i < deviceIds.size(); ++i) {
    // Each id is preceded by a sequence marker numbered from 1, not from the loop's 0.
    w->addSequence("device", static_cast<int>(i + 1));
    w->addInt("id", deviceIds[i]);
  }
  // Comparing whole vectors also turns an empty reply into false.
  return op.ask(*w, 1) == std::vector<int>{1};
}

}  // namespace

int OperatorSession::addSoftware(const std::string& name, const std::string& bytes) {
  auto add = request(3, 5, 1);
  add->addString("login", login_);
  add->addString("name", name);
  add->addInt("type", 1);
  add->addString("version", "V2.0");
  add->addInt("size", static_cast<int>(bytes.size()));
  add->addString("suitable", "TestRouter");
  add->addInt("storage", now());
  add->addInt("modify", now());
  add->addNullOrString("description", "firmware of the road");
  const int id = idOf(ask(*add, 2));
  if (id == 0) return 0;
  // The upload must answer 1 and the same id. Otherwise the result is 0, although the row was
  // already added by the first request.
  return upload(3, 5, 2, {id}, bytes, 2) == std::vector<int>{1, id} ? id : 0;
}

int OperatorSession::addTemplate(const std::string& name, int type, const std::string& content) {
  auto add = request(3, 1, 1);
  add->addString("login", login_);
  add->addString("name", name);
  add->addInt("type", type);
  add->addString("description", "template of the road");
  const int id = idOf(ask(*add, 3));
  if (id == 0) return 0;
  // This upload carries two integers of its own before the content, 0 and then the id, where the
  // software upload carries the id alone.
  return upload(3, 1, 6, {0, id}, content, 2) == std::vector<int>{1, id} ? id : 0;
}

// A single request holds both the task and its devices, so there is no task id to pass on and the
// result is just 1 or 0.
int OperatorSession::deployTemplate(const std::string& templateName, int templateId, const std::string& taskName,
                                    const std::vector<int>& deviceIds) {
  auto task = request(3, 3, 1);
  task->addString("login", login_);
  task->addString("template", templateName);
  task->addString("name", taskName);
  task->addInt("type", 0);
  task->addInt("way", 0);
  task->addInt("time", 0);
  task->addString("creator", login_);
  task->addString("description", "configuration for all");
  task->addInt("template id", templateId);
  // The count goes before the ids and must equal the number of id fields that follow.
  task->addInt("count", static_cast<int>(deviceIds.size()));
  for (int id : deviceIds) task->addInt("id", id);
  return ask(*task, 1) == std::vector<int>{1} ? 1 : 0;
}

// Three requests in a fixed order: the task is created, the image is linked to it, then the
// devices are sent. The last two need the task id that the first returns.
int OperatorSession::deploySoftware(const std::string& softwareName, int softwareId, const std::string& taskName,
                                    const std::vector<int>& deviceIds) {
  auto task = request(3, 6, 1);
  task->addString("login", login_);
  task->addString("software", softwareName);
  task->addInt("id", 0);
  task->addString("name", taskName);
  task->addInt("type", 1);
  task->addInt("created", now());
  task->addInt("way", 0);
  task->addInt("time", 0);
  task->addString("creator", login_);
  task->addInt("status", 0);
  task->addInt("start", 0);
  task->addInt("end", 0);
  task->addString("description", "new firmware for all");
  const int taskId = idOf(ask(*task, 2));
  if (taskId == 0) return 0;
  auto link = request(3, 6, 2);
  link->addString("login", login_);
  link->addInt("task", taskId);
  link->addInt("software", softwareId);
  if (ask(*link, 1) != std::vector<int>{1}) return 0;
  return sendDevices(*this, 2, 2, "opercode", 1, taskId, deviceIds) ? taskId : 0;
}

// Two requests: the task with its target folder, then the device list under the id returned for
// it.
int OperatorSession::backupTask(const std::string& taskName, const std::string& dir, const std::vector<int>& deviceIds) {
  auto backup = request(3, 4, 1);
  backup->addString("login", login_);
  backup->addString("name", taskName);
  backup->addInt("type", 0);
  backup->addInt("created", now());
  backup->addInt("way", 0);
  backup->addInt("time", 0);
  backup->addString("creator", login_);
  backup->addInt("status", 0);
  backup->addString("dir", dir);
  backup->addInt("start", 0);
  backup->addInt("end", 0);
  backup->addString("description", "configuration of all");
  const int taskId = idOf(ask(*backup, 2));
  if (taskId == 0) return 0;
  return sendDevices(*this, 4, 6, "op", 0, taskId, deviceIds) ? taskId : 0;
}

}  // namespace e2e
