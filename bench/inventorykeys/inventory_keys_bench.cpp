// cpegate's view of the inventory's device keys: a throw-away MariaDB with D devices (half of them
// with a kept proof), read whole as cpegate reads it at start and every ten minutes, then the read of
// the rows added since (none, and 1,000), and looks as the head gate makes them. Prints the view's
// memory a device (what it holds, and the process's heap it took) and each read's time.
//   inventory_keys_bench [--devices D]   (default 1,000,000)
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/common/benchrun.h"
#include "platform/datavault/datavault.h"
#include "server/cpegate/inventory_keys.h"

using namespace qarv::bench;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
long peakKiB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("inventory_keys_bench");
  long devices = 1000000;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--devices") && i + 1 < argc) devices = std::strtol(argv[++i], nullptr, 10);
  makeWorkFolder("inventory_keys_bench_");
  BenchDatabase db = startDatabase("inventory_keys_bench");
  loadSchema(db.conn);
  const auto seeding = Clock::now();
  seedDevices(db.conn, static_cast<int>(devices));
  sql(db.conn, "INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) SELECT CONCAT(OUI, '-', SERIALNUMBER),"
               " '10.0.0.1', 1700000000, 1 FROM t_device WHERE ID % 2 = 0");
  sql(db.conn, "COMMIT");
  std::printf("%ld devices stored (half with a kept proof) in %.0f s\n", devices, msSince(seeding) / 1000);

  DbPool* pool = db_open(2, 1, 1, db.name.c_str(), db.conf["host"].c_str(), std::stoi(db.conf["port"]),
                         db.conf["user"].c_str(), db.conf["password"].c_str());
  if (!pool) die("the pool did not open");
  // Each read on a connection taken for it, as the poll takes one (its read snapshot then ends).
  DbConnection* conn = nullptr;
  auto fresh = [&] {
    if (conn) db_free_connection(pool, conn);
    conn = db_get_connection(pool);
    if (!conn) die("no connection");
  };
  cpegate::InventoryKeys keys;
  long long lastId = 0;
  const size_t heapBefore = heapInUse();
  const long peakBefore = peakKiB();
  fresh();
  auto t = Clock::now();
  if (!cpegate::read_inventory_keys(conn, keys, true, lastId)) die("the whole read failed");
  const double wholeMs = msSince(t);
  const size_t held = keys.bytes();
  const size_t heap = heapInUse() - heapBefore;
  const long peakGrowth = peakKiB() - peakBefore;
  fresh();
  t = Clock::now();
  if (!cpegate::read_inventory_keys(conn, keys, false, lastId)) die("the read of the rows since failed");
  const double nothingMs = msSince(t);
  sql(db.conn, "INSERT INTO t_device (NAME, OUI, SERIALNUMBER) SELECT CONCAT('NEW-', ID), '00AABB', CONCAT('NEW-', ID)"
               " FROM t_device ORDER BY ID LIMIT 1000");
  sql(db.conn, "COMMIT");
  fresh();
  const size_t before = keys.size();
  t = Clock::now();
  if (!cpegate::read_inventory_keys(conn, keys, false, lastId)) die("the read of the rows since failed");
  const double thousandMs = msSince(t);
  if (keys.size() != before + 1000) die("the rows added were not read");
  t = Clock::now();
  long unknown = 0, allowances = 0;
  const long looks = 1000000;
  keys.setAddsNew(false);
  for (long i = 0; i < looks; ++i) {
    char key[40];
    std::snprintf(key, sizeof key, "00AABB-SN%010ld", 1 + i % (2 * devices));
    unknown += keys.unchecked(key);
    allowances += keys.allowanceOf(key, 1) != 0;
  }
  const double lookNs = msSince(t) * 1e6 / looks;
  db_free_connection(pool, conn);
  db_close(pool);

  std::printf("| devices | view held | bytes a device | heap taken | peak growth of the whole read | whole read |"
              " rows since: none | rows since: 1,000 | a look (unchecked and allowance) |\n");
  std::printf("| %ld | %.1f MiB | %.1f | %.1f MiB | %.1f MiB | %.0f ms | %.1f ms | %.1f ms | %.0f ns |\n", devices,
              static_cast<double>(held) / (1 << 20), static_cast<double>(held) / static_cast<double>(devices),
              static_cast<double>(heap) / (1 << 20), static_cast<double>(peakGrowth) / 1024, wholeMs, nothingMs,
              thousandMs, lookNs);
  std::printf("(looks: %ld of %ld keys unknown, %ld with an allowance)\n", unknown, looks, allowances);
  cleanUp();
  return 0;
}
