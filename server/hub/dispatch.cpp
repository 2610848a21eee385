#include "server/hub/dispatch.h"

#include <atomic>

// The modules' request entries, all of one form.
#include "server/modules/admin/admin.h"
#include "server/modules/inventory/inventory.h"
#include "server/modules/provision/provision.h"
#include "server/modules/alarm/alarm_request.h"
#include "server/modules/telemetry/telemetry.h"

namespace {

using RequestEntry = void (*)(wirelink_server*, wirelink_conn*, DbPool*, const unsigned char*, int);

// By module byte (0 is no module).
constexpr RequestEntry kEntries[6] = {
    nullptr,
    adminRequestMain,
    inventoryRequestMain,
    provisionRequestMain,
    alarmRequestMain,
    telemetryRequestMain,
};

std::atomic<DbPool*> gPool{nullptr};

}  // namespace

void setHubPool(DbPool* pool) { gPool.store(pool, std::memory_order_release); }
DbPool* hubPool() { return gPool.load(std::memory_order_acquire); }

void hubDispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  if (!packet || length < 2) return;
  const int module = packet[1];
  if (module < 1 || module > 5) return;
  kEntries[module](server, conn, hubPool(), packet, length);
}
