// Time to list 1,000 monitors: the QueryAllDataStatDevice exchange alone (200 packets over loopback
// through the real hub and telemetry module), and the monitor list form as the operator opens it
// (load, first page drawn) and pages it at 200 rows. Target: within 1 s.
// Needs the private test database: scripts/db.sh test-start <build>/testdb, then run from anywhere:
//   <build>/bench/client/telemetry_bench [monitors]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/common/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/telemetry/Monitorinforfrm.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "tests/support/runninghub.h"

namespace {

const char kPassword[] = "Bench-Admin-1000";

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int monitors = argc > 1 ? std::stoi(argv[1]) : 1000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QARV_KEY_FILE", QARV_BENCH_KEY_FILE, 0);
  QApplication app(argc, argv);
  qarv::test::RunningHub hub("telemetrybench", kPassword);
  if (hub.port() == 0) return 1;
  // Devices and monitors with invented names, made by the database itself.
  hub.db().exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS)"
                " SELECT CONCAT('Gateway ', seq), '00AABB', CONCAT('GW1000-', seq), 'GW-1000',"
                " CONCAT('10.0.', seq DIV 256, '.', seq % 256) FROM seq_1_to_" + std::to_string(monitors));
  hub.db().exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS)"
                " SELECT ID % 14, ID, 300, 0, ID % 2 FROM t_device");
  LoginSession session;
  if (loginRequest("127.0.0.1", hub.port(), "admin", kPassword, 4500, session) != kAdminOk) {
    std::fprintf(stderr, "telemetry_bench: the login was refused\n");
    return 1;
  }
  StandaloneContext ctx;
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = "admin";
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& c) {
    std::fprintf(stderr, "telemetry_bench: message %s\n", c.text.toStdString().c_str());
    return vcl::IDOK;
  });

  std::vector<double> request, form;
  size_t listed = 0;
  for (int run = 0; run < 7; ++run) {
    std::vector<DataStatDevice> all;
    auto start = std::chrono::steady_clock::now();
    const int result = queryAllDataStatDeviceRequest(ctx.hubHost, ctx.hubPort, all);
    request.push_back(msSince(start));
    if (result != 1 || static_cast<int>(all.size()) != monitors) {
      std::fprintf(stderr, "telemetry_bench: %zu monitors read, result %d\n", all.size(), result);
      return 1;
    }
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
    }
  }
  std::printf("monitors %d (listed %zu)\n", monitors, listed);
  std::printf("QueryAllDataStatDevice: median %.1f ms, worst %.1f ms\n", median(request),
              *std::max_element(request.begin(), request.end()));
  std::printf("monitor list opened, paged to 200 rows and to the end: median %.1f ms, worst %.1f ms\n",
              median(form), *std::max_element(form.begin(), form.end()));
  const bool ok = *std::max_element(form.begin(), form.end()) < 1000.0;
  std::printf("%s: %d monitors listed within 1 s\n", ok ? "met" : "NOT met", monitors);
  return ok ? 0 : 2;
}
