#include "server/modules/provision/dispatch.h"

#include <iterator>

#include "server/modules/provision/provision.h"
#include "server/modules/provision/software_messages.h"
#include "server/modules/provision/template_messages.h"

namespace provision {
namespace {

constexpr Route kRoutes[] = {
    {1, 1, AddConfigTemplate},
    {1, 2, ModifyConfigTemplate},
    {1, 3, DeleteConfigTemplate},
    {1, 4, ConfigTemplateList},
    {1, 5, ConfigTemplateContent},
    {1, 6, AddTemplateContent},
    {1, 7, GetTaskConfigTemplate},

    {5, 1, AddSoftware},
    {5, 2, AddSoftwareContent},
    {5, 3, ModifySoftware},
    {5, 4, DeleteSoftware},
    {5, 5, SoftwareList},
    {5, 6, SoftwareExport},
    {5, 7, GetTaskSoftware},
};

}  // namespace

Handler findHandler(int group, int command) {
  for (const Route& r : kRoutes) {
    if (r.group == group && r.command == command) return r.handler;
  }
  return nullptr;
}

}  // namespace provision

extern "C" void provisionRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  if (!packet || length < 8) return;
  provision::Handler handler = provision::findHandler(packet[2], packet[3]);
  if (!handler) return;
  handler(provision::Request{server, conn, pool, packet, length});
}
