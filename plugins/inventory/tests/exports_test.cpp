// The library's exports under their plain names, as the client finds them, and the form exports'
// frame: a failure or a missing form ends in a box and 0, never in an exception.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <string>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/tests/qtapp.h"
#include "platform/vcl/messagebox.h"
#include "plugins/inventory/notes_requests.h"
#include "plugins/inventory/push_router.h"
#include "plugins/inventory/records.h"
#include "tests/support/testenv.h"

using namespace qarv::inventory;

namespace {

using FormExport = int (*)(void*, void*, void*);

TEST(InventoryExports, EveryEntryIsFoundByItsPlainName) {
  vcltest::app();
  void* lib = dlopen((qarv::test::root() + "/bin/inventory_gui.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char* forms[] = {"CreateAddDeviceForm",         "CreateAddDeviceGroupForm", "CreateModifyDeviceGroupForm",
                         "CreateQueryInteractionRecordForm", "CreateDataModelForm", "CreateDeviceDiagnoseForm",
                         "CreateDeviceTypeForm",        "CreateModifyDeviceDetailForm"};
  for (const char* name : {"inventoryResponseMain", "addRpcOperatorRquest", "deleteRpcOperatorRequest",
                           "_IPPingResultForm", "_DataModelForm"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;

  int boxes = 0;
  auto old = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall&) {
    ++boxes;
    return vcl::IDOK;
  });
  // No hub behind the context: each form opens on what it could not read and is closed again
  // as the operator would close it; the export then gives 0.
  StandaloneContext context;
  context.hubHost = "127.0.0.1";
  context.hubPort = 1;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  closer.start(20);
  DeviceGroupParam group;
  group.context = &context;
  for (const char* name : forms) {
    auto form = reinterpret_cast<FormExport>(dlsym(lib, name));
    ASSERT_NE(form, nullptr) << name;
    const bool takesGroup = std::string(name).find("DeviceGroupForm") != std::string::npos;
    EXPECT_EQ(form(nullptr, nullptr, takesGroup ? static_cast<void*>(&group) : &context), 0) << name;
  }
  EXPECT_GT(boxes, 0) << "the failed reads and the missing selection are told";
  EXPECT_EQ(group.accepted, 0);
  vcl::SetMessageBoxHook(old);
  dlclose(lib);
}

TEST(InventoryPushRouter, ShortOrForeignPacketsAreIgnored) {
  const unsigned char shortPacket[4] = {2, 2, 1, 1};
  EXPECT_EQ(inventoryResponseMain(nullptr, nullptr, shortPacket, 4, nullptr), 0);
  EXPECT_EQ(inventoryResponseMain(nullptr, nullptr, nullptr, 0, nullptr), 0);
  const unsigned char headerOnly[8] = {2, 2, 1, 1, 0, 0, 0, 8};
  EXPECT_EQ(inventoryResponseMain(nullptr, nullptr, headerOnly, 8, nullptr), 0);
}

TEST(InteractionNotesCondition, AsTheModuleParsesIt) {
  struct Case {
    const char* name;
    int typeIndex;
    const char* condition;
  } cases[] = {
      {"", 0, ""},
      {" \t ", 0, ""},
      {"  GW-1000 ", 0, "name='GW-1000' and "},
      {"O'B\\x", 2, "name='O''B\\\\x' and opertype=1 and "},
      {"", 1, "opertype=0 and "},
      {"", 7, "opertype=6 and "},
      {"a''b", 0, "name='a''''b' and "},
  };
  for (const auto& c : cases) EXPECT_EQ(interactionNotesCondition(c.name, c.typeIndex), c.condition) << c.name;
}

}  // namespace
