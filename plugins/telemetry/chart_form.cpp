/*
 * Runs the requests of a chart on a separate thread and brings each result back through a shared
 * hand-over. A derived chart calls startFirstLoad() at the end of its constructor; the result goes
 * to firstLoadDone(), and later results from refresh() go to applyRefresh(). The flag busy_ covers
 * both kinds of request, so timer, button and first load never overlap.
 */
#include "plugins/telemetry/chart_form.h"

#include <QContextMenuEvent>

#include "plugins/host/langtext.h"
#include "plugins/telemetry/Perfmonitorfrm.h"
#include "plugins/telemetry/chart_parts.h"
#include "plugins/telemetry/request_thread.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "plugins/telemetry/time_value.h"

namespace qarv::telemetry {

TChartForm::TChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context)
    : QWidget(owner), context_(context), slot_(slot), handOver_(std::make_shared<GuiHandOver>(this)) {
  if (monitor) monitor_ = *monitor;
  TopPanel = new telemetry::ElidedLabel(this);
  Timer = new QTimer(this);
  Timer->setInterval(5000);
  btnRefresh = new QPushButton(QString::fromUtf8("\u27f3"), this);
  btnRefresh->setFlat(true);
  btnRefresh->setFixedSize(24, 22);
  btnRefresh->setStyleSheet("color: white; font-weight: bold; border: none");
  PopupMenu = new QMenu(this);
  SwitchToMain1 = PopupMenu->addAction("Switch To Main Window 1");
  SwitchToMain2 = PopupMenu->addAction("Switch To Main Window 2");
  // Controls go by their names (as the test driver finds them).
  TopPanel->setObjectName("TopPanel");
  Timer->setObjectName("Timer");
  btnRefresh->setObjectName("btnRefresh");
  PopupMenu->setObjectName("PopupMenu");
  SwitchToMain1->setObjectName("SwitchToMain1");
  SwitchToMain2->setObjectName("SwitchToMain2");
  SwitchToMain1->setVisible(false);
  SwitchToMain2->setVisible(false);
  // Without a text for the first item both keep their English names.
  if (!LoadLangString(55050).empty()) {
    SwitchToMain1->setText(QString::fromStdString(LoadLangString(55050)));
    SwitchToMain2->setText(QString::fromStdString(LoadLangString(55051)));
  }
  connect(Timer, &QTimer::timeout, this, [this] { refresh(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { refresh(); });
  connect(SwitchToMain1, &QAction::triggered, this, [this] { switchWithSlot(0); });
  connect(SwitchToMain2, &QAction::triggered, this, [this] { switchWithSlot(1); });
  Timer->start();
}

// The posted work holds a bare pointer to this chart. Request threads share ownership of the
// hand-over, so it can outlive the chart, and closing it here keeps late results from reaching a
// destroyed object.
TChartForm::~TChartForm() { handOver_->close(); }

std::string TChartForm::deviceText() const { return telemetry::deviceTitle(monitor_); }

void TChartForm::startFirstLoad() {
  // Also holds back timer ticks and clicks until firstLoadDone() has had a chance to set the query
  // time.
  busy_ = true;
  // The thread works on copies taken here; members are touched again only in the posted part.
  const std::string host = context_->hubHost;
  const int port = context_->hubPort, itemType = monitor_.itemType, deviceId = monitor_.deviceId;
  std::shared_ptr<GuiHandOver> back = handOver_;
  telemetry::runRequestThread([=, this] {
    int lastTime = 0;
    // A failed request counts as no known poll time, whatever it left in lastTime.
    if (queryDataStatDeviceLastTimeRequest(host, port, itemType, deviceId, lastTime) != 1) lastTime = 0;
    back->post([this, lastTime] {
      // Must be cleared before firstLoadDone(), which may call refresh(); with the flag still set
      // that call would do nothing.
      busy_ = false;
      firstLoadDone(lastTime);
    });
  });
}

void TChartForm::refresh() {
  if (busy_) return;
  busy_ = true;
  const std::string host = context_->hubHost;
  const int port = context_->hubPort, itemType = monitor_.itemType, deviceId = monitor_.deviceId;
  const int since = queryTime_;
  std::shared_ptr<GuiHandOver> back = handOver_;
  telemetry::runRequestThread([=, this] {
    auto reply = std::make_shared<ChartRefresh>();
    reply->now = telemetry::nowAsTimeValue();
    reply->queryTime = since;
    reply->result =
        queryLastUpdateDataResultRequest(host, port, itemType, deviceId, reply->queryTime, reply->samples);
    // Posted whatever the result, otherwise busy_ would stay set and the chart would never refresh
    // again.
    back->post([this, reply] {
      busy_ = false;
      applyRefresh(*reply);
    });
  });
}

void TChartForm::contextMenuEvent(QContextMenuEvent* event) {
  if (SwitchToMain1->isVisible() || SwitchToMain2->isVisible()) PopupMenu->popup(event->globalPos());
}

// With all 50 points filled, a chart 640 wide gets five time labels and one 300 wide gets two.
int TChartForm::labelEvery() const { return width() >= 500 ? 10 : 25; }

void TChartForm::switchWithSlot(int mainSlot) {
  if (!container) return;
  container->switchCharts(slot_, mainSlot);
}

}  // namespace qarv::telemetry
