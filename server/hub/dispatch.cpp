#include "server/hub/dispatch.h"

#include <atomic>

// The modules' request entries, all of one form.
#if defined(HUB_HAS_ADMIN)
#include "server/modules/admin/admin.h"
#endif
#if defined(HUB_HAS_INVENTORY)
#include "server/modules/inventory/inventory.h"
#endif
#if defined(HUB_HAS_PROVISION)
#include "server/modules/provision/provision.h"
#endif
#if defined(HUB_HAS_ALARM)
#include "server/modules/alarm/alarm_request.h"
#endif
#if defined(HUB_HAS_TELEMETRY)
#include "server/modules/telemetry/telemetry.h"
#endif

namespace {

using RequestEntry = void (*)(wirelink_server*, wirelink_conn*, DbPool*, const unsigned char*, int);

// By module byte; an empty slot is a module this hub does not carry.
constexpr RequestEntry kEntries[6] = {
    nullptr,
#if defined(HUB_HAS_ADMIN)
    adminRequestMain,
#else
    nullptr,
#endif
#if defined(HUB_HAS_INVENTORY)
    inventoryRequestMain,
#else
    nullptr,
#endif
#if defined(HUB_HAS_PROVISION)
    provisionRequestMain,
#else
    nullptr,
#endif
#if defined(HUB_HAS_ALARM)
    alarmRequestMain,
#else
    nullptr,
#endif
#if defined(HUB_HAS_TELEMETRY)
    telemetryRequestMain,
#else
    nullptr,
#endif
};

std::atomic<DbPool*> gPool{nullptr};

}  // namespace

void setHubPool(DbPool* pool) { gPool.store(pool, std::memory_order_release); }
DbPool* hubPool() { return gPool.load(std::memory_order_acquire); }

void hubDispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  if (!packet || length < 2) return;
  const int module = packet[1];
  if (module < 1 || module > 5 || !kEntries[module]) return;
  kEntries[module](server, conn, hubPool(), packet, length);
}
