// Time to list 1,000 monitors: the QueryAllDataStatDevice exchange alone (200 packets over loopback
// through the real hub and telemetry module), the monitor list form as the operator opens it (load,
// first page drawn) and pages it at 200 rows, and the form's filtered query (object, run status and
// part of a device name) from the click to the rows shown. Targets: list within 1 s, query within
// 500 ms.
//   <build>/bench/client/telemetry_bench [monitors]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/telemetry/Monitorinforfrm.h"
#include "plugins/telemetry/telemetry_requests.h"

using namespace qarv::telemetry;

using namespace qarv::bench;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  setProgramName("telemetry_bench");
  const int monitors = argc > 1 ? std::stoi(argv[1]) : 1000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ClientBenchHub hub("bench_telemetry", ClientBenchHub::kAllRights);
  // Devices and monitors with invented names, made by the database itself.
  sql(hub.db(), "INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS)"
                " SELECT CONCAT('Gateway ', seq), '00AABB', CONCAT('GW1000-', seq), 'GW-1000',"
                " CONCAT('10.0.', seq DIV 256, '.', seq % 256) FROM seq_1_to_" + std::to_string(monitors));
  copyDeviceIds(hub.db());
  sql(hub.db(), "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS)"
                " SELECT ID % 14, ID, 300, 0, ID % 2 FROM device_ids");
  hub.becomeClient();
  hub.logIn();
  StandaloneContext ctx;
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = hub.login();
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& c) {
    // The query's count box is expected; anything else is worth seeing.
    if ((c.type & 0xF0) != 0x40) std::fprintf(stderr, "telemetry_bench: message %s\n", c.text.toStdString().c_str());
    return vcl::IDOK;
  });

  std::vector<double> request, form, query;
  size_t listed = 0, found = 0;
  for (int run = 0; run < 7; ++run) {
    std::vector<DataStatDevice> all;
    auto start = std::chrono::steady_clock::now();
    const int result = queryAllDataStatDeviceRequest(ctx.hubHost, ctx.hubPort, all);
    request.push_back(msSince(start));
    if (result != 1 || static_cast<int>(all.size()) != monitors)
      die("QueryAllDataStatDevice read " + std::to_string(all.size()) + " monitors, result " + std::to_string(result));
    start = std::chrono::steady_clock::now();
    {
      TMonitorInforForm list(nullptr, &ctx);
      list.show();
      QApplication::processEvents();
      list.comboPage->setCurrentIndex(4);  // 200 rows a page
      list.btnEnd->click();
      QApplication::processEvents();
      listed = list.monitors().size();
      form.push_back(msSince(start));
      // Running monitors of one object whose device name holds "1".
      list.cbObjects->setCurrentIndex(2);
      list.cbRunStatus->setCurrentIndex(2);
      list.edtDeviceName->setText("1");
      start = std::chrono::steady_clock::now();
      list.btnQuery->click();
      QApplication::processEvents();
      query.push_back(msSince(start));
      found = list.monitors().size();
    }
  }
  std::printf("monitors %d (listed %zu; the filtered query found %zu)\n", monitors, listed, found);
  std::printf("QueryAllDataStatDevice: median %.1f ms, worst %.1f ms\n", median(request), worst(request));
  std::printf("monitor list opened, paged to 200 rows and to the end: median %.1f ms, worst %.1f ms (target < 1000 ms)\n",
              median(form), worst(form));
  std::printf("filtered query to rows shown: median %.1f ms, worst %.1f ms (target < 500 ms)\n", median(query),
              worst(query));
  const bool ok = worst(form) < 1000.0 && worst(query) < 500.0;
  std::printf("%s\n", ok ? "targets met" : "targets NOT met");
  cleanUp();
  return ok ? 0 : 2;
}
