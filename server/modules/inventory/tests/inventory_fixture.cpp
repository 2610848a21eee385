/*
 * Runs the real inventory request handler on a loopback server over a database of its own, and
 * records what the handler sends outwards. Tests build packets with request(), send them through
 * call() or callList(), and take the replies apart with readerOf() or ints(). Pushes to operators
 * reach a second server, and connection requests reach a replaced sender; both only append to
 * vectors. Those callbacks may run on other threads than the test, so the vectors are touched
 * under mutex_ and the accessors hand out copies. SetUp needs the database before the pool and the
 * pool before the server, and TearDown goes the other way.
 */
#include "server/modules/inventory/tests/inventory_fixture.h"

#include "tests/support/sessionsecret.h"

#include "platform/wirelink/session_packet.h"
#include "platform/wirelink/tcp.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/inventory/inventory.h"
#include "server/modules/inventory/wake.h"

namespace inventory::test {

Packet request(int group, int command, const std::vector<Field>& fields, bool replyWanted) {
  qarv::packet::PacketWriter w({});
  w.setHeader(1, 2, static_cast<uint8_t>(group), static_cast<uint8_t>(command), replyWanted ? 1 : 0);
  // The alternative held by the variant picks the wire type. Null is whatever is left over, so an
  // alternative added to Field without a branch here would go out as a null field.
  for (const Field& f : fields) {
    if (auto* i = std::get_if<int>(&f)) w.addInt("i", *i);
    else if (auto* s = std::get_if<std::string>(&f)) w.addString("s", *s);
    else if (auto* q = std::get_if<Seq>(&f)) w.addSequence("q", q->number);
    else w.addNull("n");
  }
  EXPECT_FALSE(w.failed());
  const unsigned char* p = w.finish();
  // The bytes are copied while the writer still exists, because the returned packet outlives it.
  return Packet(p, p + w.length());
}

qarv::packet::FieldReader readerOf(const Packet& p) {
  return qarv::packet::FieldReader({}, p.data(), static_cast<int>(p.size()));
}

void InventoryTest::SetUp() {
  db_ = std::make_unique<qarv::test::TestDatabase>("inventory");
  db_init(2);
  pool_ = db_open(2, 1, 4, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                  db_->password().c_str());
  // A failed assertion leaves SetUp with server_ and listener_ still null. The test body is then
  // skipped but TearDown runs, which is why it checks pool_.
  ASSERT_NE(pool_, nullptr) << db_get_last_error(nullptr);
  qarv::modules::test::openActingSession(*db_);
  DbPool* pool = pool_;
  server_ = std::make_unique<wiretest::TestServer>(
      [pool](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) { inventoryRequestMain(s, c, pool, p, n); });
  listener_ = std::make_unique<wiretest::TestServer>([this](wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
    // A push counts when it opened with a session's secret, as the client checks it.
    if (qarv::packet::takeSessionPacket(c, p, n) || qarv::packet::connectionSecret(c).empty()) return;
    // Both vectors grow under one lock, so entry i of pushSecrets() always belongs to entry i of
    // pushes().
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.emplace_back(p, p + n);
    pushSecrets_.emplace_back(qarv::packet::connectionSecret(c));
  });
  setConnectionRequestSender([this](const std::string& url, const std::string&, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_.push_back(url);
    return 1;
  });
}

void InventoryTest::TearDown() {
  // The servers go first: the request handler holds the raw pool pointer and the listener writes
  // into this fixture. The sender also captures this fixture, so it must be replaced before the
  // fixture is destroyed.
  server_.reset();
  listener_.reset();
  setConnectionRequestSender({});
  if (pool_) db_close(pool_);
  db_.reset();
}

Packet InventoryTest::call(const std::vector<Packet>& packets, int waitMs) {
  wiretest::Client client(server_->port());
  EXPECT_TRUE(client.ok());
  for (const Packet& p : packets) EXPECT_EQ(client.send(p), 0);
  Packet reply;
  client.recv(reply, waitMs);
  return reply;
}

// Reading ends at the first field that readInt does not accept, so integers behind a field of
// another type are not returned.
std::vector<int> InventoryTest::ints(const Packet& reply) {
  std::vector<int> out;
  auto r = readerOf(reply);
  int v = 0;
  while (r.remaining() > 0 && r.readInt("v", v)) out.push_back(v);
  return out;
}

std::vector<Packet> InventoryTest::callList(const Packet& packet) {
  wiretest::Client client(server_->port());
  EXPECT_TRUE(client.ok());
  EXPECT_EQ(client.send(packet), 0);
  std::vector<Packet> out;
  for (;;) {
    Packet p;
    if (client.recv(p) != 0) {
      ADD_FAILURE() << "list broke off after " << out.size() << " packets";
      return out;
    }
    out.push_back(p);
    auto r = readerOf(p);
    int total = -1, number = -2;
    if (!r.readInt("total", total) || !r.readInt("number", number)) {
      ADD_FAILURE() << "list packet without total and number";
      return out;
    }
    // A packet saying 0 of 0 ends an empty list at once.
    if (number == total) return out;
  }
}

namespace {
std::string quoted(MYSQL* c, const std::string& s) {
  // Escaping can double each byte and adds a terminator, hence 2n+1: three bytes O'B get a buffer
  // of seven, and the resize cuts it to the four bytes of O\'B.
  std::string out(s.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(c, out.data(), s.data(), s.size()));
  return "'" + out + "'";
}
}  // namespace

void InventoryTest::addOnlineOperator(const std::string& login, const std::string& address) {
  // A session of its own; the test's requests keep the session they had.
  const std::string current = qarv::test::sessionSecret();
  qarv::modules::test::insertSession(*db_, login, 0, address, -1, listener_->port());
  qarv::test::setSessionSecret(current);
}

bool InventoryTest::waitForPushes(size_t count, int ms) {
  return wiretest::waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return pushes_.size() >= count;
      },
      ms);
}

std::vector<std::string> InventoryTest::pushSecrets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushSecrets_;
}

std::vector<Packet> InventoryTest::pushes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushes_;
}

std::vector<std::string> InventoryTest::wokenUrls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return woken_;
}

// The new ID is read back by OUI and serial number, so a test must not insert the same pair twice.
// Each row gets MD5 with cpe/secret; a test that needs other credentials updates the row
// afterwards.
int InventoryTest::insertDevice(const std::string& oui, const std::string& serial, const std::string& name,
                                const std::string& url, int groupId) {
  MYSQL* c = db_->connection();
  db_->exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, CONNECTIONREQUESTURL, GROUPID, AUTHTYPE, USERNAME, PASSWORD)"
            " VALUES (" + quoted(c, name) + ", " + quoted(c, oui) + ", " + quoted(c, serial) + ", " + quoted(c, url) +
            ", " + std::to_string(groupId) + ", 'MD5', 'cpe', 'secret')");
  return std::stoi(db_->scalar("SELECT ID FROM t_device WHERE OUI = " + quoted(c, oui) + " AND SERIALNUMBER = " +
                               quoted(c, serial)));
}

}  // namespace inventory::test
