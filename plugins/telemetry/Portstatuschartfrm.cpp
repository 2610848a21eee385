/*
 * Draws a device as a rounded body with one box per port, green when the port's last known value
 * is non-zero and grey otherwise. The constructor reads the port count and starts the first load;
 * firstLoadDone then sizes portStates_ and decides whether to refresh at once. applyRefresh turns
 * a reply's samples into portStates_, which paintEvent only reads.
 */
#include "plugins/telemetry/Portstatuschartfrm.h"

#include <QPainter>
#include <algorithm>
#include <QVBoxLayout>

#include "plugins/common/form_text.h"
#include "plugins/telemetry/chart_parts.h"
#include "plugins/telemetry/stat_item_file.h"
#include "plugins/telemetry/time_value.h"
#include "plugins/telemetry/value_text.h"

namespace qarv::telemetry {

using qarv::plugin::LangText;

// Shared by the charts of this class and read during construction, so a change affects only charts
// made afterwards.
std::string TPortStatusChartForm::itemFilePath = statItemFilePath();

namespace {
constexpr int kFreshSeconds = 20;  // a poll this recent still shows the states it brought
const QColor kLightBlue(0x9D, 0xBA, 0xEB);  // 15448477
const QColor kGreen(0, 128, 0);
const QColor kGray(128, 128, 128);

int titleTextOf(int itemType) {
  switch (itemType) {
    case 2: return 55106;
    case 5: return 55109;
    case 8: return 55112;
    default: return 55115;
  }
}
}  // namespace

TPortStatusChartForm::TPortStatusChartForm(QWidget* owner, const DataStatDevice* monitor, int slot,
                                           PluginContext* context)
    : TChartForm(owner, monitor, slot, context) {
  Panel = new QLabel(LangText(static_cast<unsigned>(titleTextOf(monitor_.itemType))));
  TopPanel->setText(QString::fromStdString(deviceText()));
  header = new QWidget;
  // Controls go by their names (as the test driver finds them).
  setObjectName("PortStatusChartForm");
  Panel->setObjectName("Panel");
  auto* h = new QVBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(telemetry::titleBar(Panel, btnRefresh, 27));
  h->addWidget(telemetry::deviceBar(TopPanel, nullptr, nullptr, 26));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(header);
  l->addStretch(1);
  // The count has to be known before the first load, because firstLoadDone sizes portStates_ by
  // it.
  loadPortCount();
  startFirstLoad();
}

void TPortStatusChartForm::loadPortCount() {
  readPortCountFromFile(itemFilePath, monitor_.itemType, monitor_.productClass, portCount_);
}

// A last time of 0 means there is none, and now - 4000 is too old to trigger a refresh, so the
// ports stay grey. With now = 5000 and a last time of 4990, the gap of 10 is fresh and queryTime_
// goes back to 4890, before that last poll.
void TPortStatusChartForm::firstLoadDone(int lastTime) {
  portStates_.assign(static_cast<size_t>(portCount_), 0);
  const int now = telemetry::nowAsTimeValue();
  queryTime_ = lastTime != 0 ? lastTime : now - 4000;
  if (now - queryTime_ <= kFreshSeconds) {
    queryTime_ -= 100;
    refresh();
  }
  update();
}

void TPortStatusChartForm::applyRefresh(const ChartRefresh& reply) {
  samples_ = reply.samples;
  queryTime_ = reply.queryTime;
  if (portStates_.size() != static_cast<size_t>(portCount_)) portStates_.assign(static_cast<size_t>(portCount_), 0);
  // An empty reply greys the ports only once the last poll is over 20 old; until then they keep
  // their states, as do ports that a reply does not mention.
  if (samples_.empty() && reply.now - queryTime_ > kFreshSeconds)
    std::fill(portStates_.begin(), portStates_.end(), 0);
  for (const DataStatResult& s : samples_) {
    // Port numbers start at 1; others outside the count are skipped. Data without a leading
    // integer counts as 0, and the later of two samples for a port wins.
    if (s.portIndex < 1 || s.portIndex > portCount_) continue;
    long long v = 0;
    if (!telemetry::leadingInteger(s.data, v)) v = 0;
    portStates_[static_cast<size_t>(s.portIndex - 1)] = v != 0 ? 1 : 0;
  }
  update();
}

void TPortStatusChartForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The device is drawn in proportion to the area below the two bars, so that it never runs under them.
  const int top = header->height(), W = width(), H = height() - top;
  const int n = portCount_;
  p.setPen(Qt::black);
  p.setBrush(kLightBlue);
  p.drawRect(0, top, W, H);
  const int rows = n > 0 ? (n - 1) / 4 + 1 : 1;
  const int aw = static_cast<int>(0.6 * W), ah = static_cast<int>(0.6 * H);
  const int bw = static_cast<int>(0.1 * W), bh = static_cast<int>(0.1 * H);
  const int ox = static_cast<int>(0.2 * W), oy = top + static_cast<int>(0.2 * H);
  // Four boxes leave five gaps: W = 1000 gives a body of 600, boxes of 100 and gaps of 40. A
  // single port starts at 250, in the middle.
  const int step = (aw - 4 * bw) / 5;
  int gx = step;
  if (n < 4) gx = (aw - n * bw) / (n + 1);
  const int gy = (ah - rows * bh) / (rows + 1);
  p.drawRoundedRect(QRect(QPoint(ox, oy), QPoint(ox + aw, oy + ah)), 5, 5);
  int x = gx, y = gy;
  for (int i = 0; i < n; ++i) {
    // Painting can come before portStates_ is sized; such ports are drawn grey.
    const bool up = i < static_cast<int>(portStates_.size()) && portStates_[static_cast<size_t>(i)] != 0;
    p.setBrush(up ? kGreen : kGray);
    p.drawRect(QRect(QPoint(ox + x, oy + y), QPoint(ox + x + bw, oy + y + bh)));
    p.setBrush(kLightBlue);
    if (n > 1) {
      const QString number = QString::number(i + 1);
      const int tw = p.fontMetrics().horizontalAdvance(number);
      // Half a box above it, but never so low that it runs into the box.
      const int baseline = std::min(oy + y - bh / 2 + p.fontMetrics().ascent(), oy + y - p.fontMetrics().descent() - 2);
      p.drawText(ox + x + bw / 2 - tw / 2, baseline, number);
    }
    if ((i + 1) % 4 != 0) {
      x = x + step + bw;
    } else {
      x = step;
      y = y + gy + bh;
    }
  }
}

}  // namespace qarv::telemetry
