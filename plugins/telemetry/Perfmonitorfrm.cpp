/*
 * Builds the window that shows one chart for each chosen monitor and keeps the charts arranged.
 * The constructor copies the monitors, builds the panels and sizes the window, then calls
 * createCharts and layoutCharts, and only then connects the signals. subForms_, kinds_ and
 * slotTops_ run in parallel, indexed by slot: layoutCharts records the unscrolled tops, and
 * ScrollBarChange places the charts relative to them. A change of style or window size runs the
 * layout again, which also returns the scroll to the top. Closing deletes the charts, and the
 * destructor does so for a window that was not closed first.
 */
#include "plugins/telemetry/Perfmonitorfrm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "plugins/host/langtext.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"
#include "plugins/telemetry/Flowchartfrm.h"
#include "plugins/telemetry/Portstatuschartfrm.h"
#include "plugins/telemetry/Utilizationchartfrm.h"

namespace qarv::telemetry {

TPerfMonitorForm* PerfMonitorForm = nullptr;

namespace {
using qarv::plugin::LangText;
const char kBlue[] = "#005BE3";  // 14898176 as the window system writes it (0x00E35B00, BGR)
}  // namespace

TPerfMonitorForm::TPerfMonitorForm(QWidget* owner, const std::vector<DataStatDevice>* monitors, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  // A null list leaves the window without charts. createCharts passes on pointers to the elements
  // of this copy, so it has to be filled before that call.
  if (monitors) monitors_ = *monitors;
  // Without a language module the captions fall back to the English literals.
  const bool lang = qarv::plugin::LanguageModule() != nullptr;
  // A normal framed window the operator can move, size and find by its caption in the task bar.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setObjectName("PerfMonitorForm");
  setStyleSheet(QString("#PerfMonitorForm { background: %1 }").arg(kBlue));
  setMouseTracking(true);

  TopPanel = new QWidget;
  TopPanel->setFixedHeight(70);
  TitlePanel = new QLabel(lang ? LangText(55038) : "Performance Monitor");
  setWindowTitle(TitlePanel->text());
  TitlePanel->setFixedHeight(33);
  TitlePanel->setAlignment(Qt::AlignCenter);
  TitlePanel->setStyleSheet(QString("background: %1; color: white; font-weight: bold; font-size: 15px").arg(kBlue));
  btnClose = new QLabel("X");
  auto* titleRow = new QHBoxLayout(TitlePanel);
  titleRow->setContentsMargins(0, 1, 0, 1);
  titleRow->addStretch(1);
  titleRow->addWidget(btnClose);
  btnClose->setFixedSize(27, 31);
  btnClose->setAlignment(Qt::AlignCenter);
  btnClose->setStyleSheet(QString("background: %1; color: white; font-weight: bold").arg(kBlue));
  btnClose->setMouseTracking(true);
  // A label has no click signal, so eventFilter turns its mouse events into hover colours and a
  // close.
  btnClose->installEventFilter(this);
  btnClose->hide();  // the window's frame closes it
  StylePanel = new QWidget;
  StylePanel->setFixedHeight(38);
  StylePanel->setStyleSheet("background: #F0F0F0");
  lblCollectTime = new QLabel(lang ? LangText(55059) : "Collect Time(s):");
  UpDown = new QSpinBox;
  UpDown->setRange(10, 100);
  UpDown->setSingleStep(5);
  UpDown->setValue(10);
  UpDown->setWrapping(false);
  UpDown->setReadOnly(false);
  // Only the inner edit is read-only: typing is blocked while the arrows still step by 5. Making
  // the spin box itself read-only would stop the arrows too.
  UpDown->findChild<QLineEdit*>()->setReadOnly(true);
  lblStyle = new QLabel(lang ? LangText(55047) : "Style:");
  cbStyle = new QComboBox;
  cbStyle->addItems({lang ? LangText(55048) : "Two Main Charts", lang ? LangText(55049) : "Two Charts A Row"});
  cbStyle->setCurrentIndex(0);
  auto* style = new QHBoxLayout(StylePanel);
  style->setContentsMargins(8, 4, 28, 4);
  style->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(lblCollectTime), static_cast<QWidget*>(UpDown),
                     static_cast<QWidget*>(lblStyle), static_cast<QWidget*>(cbStyle)})
    style->addWidget(w);
  auto* top = new QVBoxLayout(TopPanel);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  top->addWidget(TitlePanel);
  top->addStretch(1);
  top->addWidget(StylePanel);

  ParentPanel = new QWidget;
  ParentPanel->setObjectName("ParentPanel");
  ParentPanel->setStyleSheet(QString("#ParentPanel { background: %1 }").arg(kBlue));
  ParentPanel->setMouseTracking(true);
  ScrollBar = new QScrollBar(Qt::Vertical);
  ScrollBar->setFixedWidth(21);
  // The bar counts in hundredths of the content height, not in pixels.
  ScrollBar->setRange(0, 99);
  ScrollBar->setPageStep(50);
  ScrollBar->hide();
  // Controls go by their names (as the test driver finds them).
  TopPanel->setObjectName("TopPanel");
  TitlePanel->setObjectName("TitlePanel");
  btnClose->setObjectName("btnClose");
  StylePanel->setObjectName("StylePanel");
  lblCollectTime->setObjectName("lblCollectTime");
  UpDown->setObjectName("UpDown");
  lblStyle->setObjectName("lblStyle");
  cbStyle->setObjectName("cbStyle");
  ScrollBar->setObjectName("ScrollBar");
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(ParentPanel, 1);
  body->addWidget(ScrollBar);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(TopPanel);
  outer->addLayout(body, 1);

  // Most of the work area, frame included, centred: not a full-screen window over the task bar.
  const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                      : QRect(0, 0, 1280, 800);
  resize(area.width() * 9 / 10, area.height() * 9 / 10);
  move(area.center() - rect().center());
  // The window is not shown yet, so its layout is activated by hand. layoutCharts reads the size
  // of ParentPanel, which would otherwise not match the new window size.
  layout()->activate();

  createCharts();
  layoutCharts(0);
  for (TChartForm* c : subForms_) c->show();

  // Connected last, so that the start values set above do not run the handlers before the charts
  // exist.
  connect(cbStyle, &QComboBox::currentIndexChanged, this, [this] { cbStyleChange(); });
  connect(UpDown, &QSpinBox::valueChanged, this, [this] { edtTimeChange(); });
  connect(ScrollBar, &QScrollBar::valueChanged, this, [this] { ScrollBarChange(); });
}

// After closeEvent the list is already empty and this loop does nothing.
TPerfMonitorForm::~TPerfMonitorForm() {
  for (TChartForm*& c : subForms_) {
    delete c;
    c = nullptr;
  }
}

// Makes the charts in monitor order, so that slot, subForms_ index and kinds_ index agree from the
// start. An item type that is neither port status nor utilisation gets the flow chart.
void TPerfMonitorForm::createCharts() {
  for (size_t i = 0; i < monitors_.size(); ++i) {
    const DataStatDevice* m = &monitors_[i];
    const int slot = static_cast<int>(i);
    const int kind = telemetry::chartKindOf(m->itemType);
    TChartForm* chart = nullptr;
    if (kind == telemetry::kPortStatusChart)
      chart = new TPortStatusChartForm(ParentPanel, m, slot, context_);
    else if (kind == telemetry::kUtilizationChart)
      chart = new TUtilizationChartForm(ParentPanel, m, slot, context_);
    else
      chart = new TFlowChartForm(ParentPanel, m, slot, context_);
    chart->container = this;
    // The spin box holds seconds and the timer takes milliseconds: 10 becomes 10000.
    chart->Timer->setInterval(UpDown->value() * 1000);
    subForms_.push_back(chart);
    kinds_.push_back(kind);
  }
}

std::string TPerfMonitorForm::longTitle(const DataStatDevice& m) const { return telemetry::deviceTitle(m); }

// Places the charts by fractions of ParentPanel's size. One or two charts have a fixed arrangement
// whatever the style. ParentPanel must already have its final size when this is called.
void TPerfMonitorForm::layoutCharts(int style) {
  const int W = ParentPanel->width(), H = ParentPanel->height();
  const int n = static_cast<int>(subForms_.size());
  slotTops_.clear();
  // Has to be called once per chart in slot order, because the top is appended to slotTops_ and
  // later looked up by slot.
  auto place = [&](TChartForm* c, int left, int top, int width, int height) {
    c->setGeometry(left, top, width, height);
    slotTops_.push_back(top);
  };
  auto showBar = [&](bool on) {
    ScrollBar->setVisible(on);
    ScrollBar->setEnabled(on);
  };
  if (n == 1) {
    place(subForms_[0], static_cast<int>(0.2f * W), static_cast<int>(0.1f * H), static_cast<int>(0.6f * W),
          static_cast<int>(0.8f * H));
    showBar(false);
  } else if (n == 2) {
    int x = 0;
    for (TChartForm* c : subForms_) {
      place(c, static_cast<int>(0.03f * W) + x, static_cast<int>(0.15f * H), static_cast<int>(0.45f * W),
            static_cast<int>(0.7f * H));
      // The second chart starts 10 pixels right of the first: with W = 1000 they stand at about 30
      // and 490.
      x = c->width() + 10;
    }
    showBar(false);
  } else if (style == 1) {
    // Two rows normally fit and a third does not. With H = 600 the second row ends at 30 + 270 +
    // 240 = 540, the third at 810.
    showBar(n >= 5);
    int x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
      TChartForm* c = subForms_[static_cast<size_t>(i)];
      // This style has no main charts, so the switch buttons are hidden and there is room for the
      // long title.
      c->TopPanel->setText(QString::fromStdString(longTitle(c->monitor())));
      c->SwitchToMain1->setVisible(false);
      c->SwitchToMain2->setVisible(false);
      place(c, static_cast<int>(0.03f * W) + x, static_cast<int>(0.05f * H) + y, static_cast<int>(0.45f * W),
            static_cast<int>(0.4f * H));
      if (i % 2 == 0) {
        x = x + c->width() + 10;
      } else {
        x = 0;
        y = y + c->height() + 30;
      }
    }
  } else {
    // Two main charts and one row of four fit; the seventh chart opens a second small row. With H
    // = 1000 the first small row ends at about 924 and the second at about 1281.
    showBar(n >= 7);
    int x = 0, y = 0, r = 0;
    float left = 0.02f, top = 0.03f, height = 0.53f, width = 0.47f;
    for (int i = 0; i < n; ++i) {
      TChartForm* c = subForms_[static_cast<size_t>(i)];
      place(c, static_cast<int>(left * W) + x, static_cast<int>(top * H) + y, static_cast<int>(width * W),
            static_cast<int>(height * H));
      // After the second main chart the fractions change to the small size and r restarts, so that
      // the rows of four are counted from slot 2. The small tops work out as 0.15 H plus 0.8 of a
      // main chart's height.
      if (i == 1) {
        x = 0;
        y = y + static_cast<int>(0.8 * c->height());
        left = 0.02f;
        top = 0.15f;
        height = 0.35f;
        width = 0.23f;
        r = 0;
      } else {
        if (i >= 2) {
          c->TopPanel->setText(QString::fromStdString(c->monitor().ipAddress));
          c->SwitchToMain1->setVisible(true);
          c->SwitchToMain2->setVisible(true);
        }
        if ((r + 1) % 4 != 0) {
          x = static_cast<int>(0.01 * W) + c->width() + x;
        } else {
          x = 0;
          y = static_cast<int>(0.02 * c->height()) + c->height() + y;
        }
        ++r;
      }
    }
  }
  // The last chart is always in the lowest row, so its bottom edge is the content height.
  contentHeight_ = n > 0 ? slotTops_.back() + subForms_.back()->height() : 0;
  // The page step is the visible share in percent: H = 1000 with a content of 1281 gives 78. It
  // passes 100 when the content is shorter than the panel.
  ScrollBar->setPageStep(contentHeight_ > 0 ? static_cast<int>(100.0 * H / contentHeight_) : 100);
  ScrollBar->setValue(0);
}

void TPerfMonitorForm::cbStyleChange() { layoutCharts(cbStyle->currentIndex() == 0 ? 0 : 1); }

void TPerfMonitorForm::edtTimeChange() {
  for (TChartForm* c : subForms_) c->Timer->setInterval(UpDown->value() * 1000);
}

// Moves the charts up by the bar's percentage of the content height. With a page step of 78 the
// limit is 22, which shifts a content of 1281 by about 282 and brings its end to the bottom of a
// panel 1000 high. When the content fits, the limit is zero or less, so even the wheel cannot move
// the charts.
void TPerfMonitorForm::ScrollBarChange() {
  const int limit = 100 - ScrollBar->pageStep();
  if (ScrollBar->value() > limit) {
    // If this changes the value, the signal calls this method again, and that inner call moves the
    // charts.
    ScrollBar->setValue(limit);
    return;
  }
  for (size_t i = 0; i < subForms_.size() && i < slotTops_.size(); ++i)
    subForms_[i]->move(subForms_[i]->x(),
                       static_cast<int>(slotTops_[i] - contentHeight_ * (ScrollBar->value() * 0.01)));
}

// Takes slot as a small chart and mainSlot as a main one, and gives each the title and buttons of
// its new place. slotTops_ stays as it is because it belongs to the slots, not the charts.
// monitors_ keeps its order too, so after an exchange a slot number no longer indexes it. Equal or
// out-of-range slots are ignored.
void TPerfMonitorForm::switchCharts(int slot, int mainSlot) {
  const int n = static_cast<int>(subForms_.size());
  if (slot < 0 || slot >= n || mainSlot < 0 || mainSlot >= n || slot == mainSlot) return;
  TChartForm* self = subForms_[static_cast<size_t>(slot)];
  TChartForm* other = subForms_[static_cast<size_t>(mainSlot)];
  const QRect a = self->geometry();
  self->setGeometry(other->geometry());
  other->setGeometry(a);
  subForms_[static_cast<size_t>(mainSlot)] = self;
  subForms_[static_cast<size_t>(slot)] = other;
  std::swap(kinds_[static_cast<size_t>(mainSlot)], kinds_[static_cast<size_t>(slot)]);
  self->setSlot(mainSlot);
  other->setSlot(slot);
  other->TopPanel->setText(QString::fromStdString(other->monitor().ipAddress));
  other->SwitchToMain1->setVisible(true);
  other->SwitchToMain2->setVisible(true);
  self->SwitchToMain1->setVisible(false);
  self->SwitchToMain2->setVisible(false);
  self->TopPanel->setText(QString::fromStdString(self->deviceText()));
}

void TPerfMonitorForm::btnCloseClick() { close(); }

void TPerfMonitorForm::resizeEvent(QResizeEvent* event) {
  vcl::ModalForm::resizeEvent(event);
  // ParentPanel must take its new size before layoutCharts measures it. The checks cover a resize
  // that comes before the layout or the charts exist, or after closing.
  if (layout()) layout()->activate();
  if (!subForms_.empty()) layoutCharts(cbStyle->currentIndex() == 0 ? 0 : 1);
}

// Each wheel event moves the bar by one percent of the content, however large its angle;
// ScrollBarChange then applies the lower limit.
void TPerfMonitorForm::wheelEvent(QWheelEvent* event) {
  const int step = event->angleDelta().y() < 0 ? 1 : -1;
  ScrollBar->setValue(std::clamp(ScrollBar->value() + step, ScrollBar->minimum(), ScrollBar->maximum()));
}

bool TPerfMonitorForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == btnClose) {
    if (event->type() == QEvent::Enter)
      btnClose->setStyleSheet("background: #FF0000; color: white; font-weight: bold");
    else if (event->type() == QEvent::Leave)
      btnClose->setStyleSheet(QString("background: %1; color: white; font-weight: bold").arg(kBlue));
    else if (event->type() == QEvent::MouseButtonRelease)
      btnCloseClick();
  }
  return vcl::ModalForm::eventFilter(watched, event);
}

// The lists are cleared along with the charts, so a later resize, scroll or the destructor meets
// no dead pointers. Only the constructor creates charts, so showing them again takes a new form.
void TPerfMonitorForm::closeEvent(QCloseEvent* event) {
  for (TChartForm*& c : subForms_) {
    delete c;
    c = nullptr;
  }
  subForms_.clear();
  kinds_.clear();
  vcl::ModalForm::closeEvent(event);
}

}  // namespace qarv::telemetry
