#pragma once
// Pieces the chart forms build the same way: the blue title bar with its refresh button, the
// device-text bar with the style choice, and a line of the last 50 values with time labels.
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QCategoryAxis>
#include <QValueAxis>
#include <QWidget>
#include <deque>
#include <optional>
#include <string>

namespace qarv::telemetry {

namespace telemetry {

// A one-line label that ends its text with "…" where it does not fit, and shows all of it as a tip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A bar across the top with white text and the refresh button at its right edge.
QWidget* titleBar(QLabel* title, QPushButton* refresh, int height);
// The bar below it: the device text left, the style label and list right.
QWidget* deviceBar(QLabel* deviceText, QLabel* styleLabel, QComboBox* style, int height);

// The last 50 points of a line, placeholders (no value) until samples push them out.
class RollingLine {
 public:
  static constexpr int kPoints = 50;
  explicit RollingLine(const char* placeholderLabel);
  // Pushes the oldest point out; x grows by the step of the first two points.
  void push(double value, const std::string& label);
  // The value of the last point (0 for a placeholder).
  double lastValue() const;
  // Puts the valued points into the series and the x range and labels into the axis: the newest
  // sample's time, then one every `labelEvery` points back (none on points without a sample).
  void draw(QLineSeries* series, QCategoryAxis* xAxis, int labelEvery = 10) const;
  struct Point {
    double x;
    std::optional<double> value;
    std::string label;
  };
  const std::deque<Point>& points() const { return points_; }

 private:
  std::deque<Point> points_;
};

// Sets a value axis from 0 to at least `top` with ticks at a round step (about `ticks` of them), and
// labels with the decimals that step needs (steps of 0.5 show "0.5", not "0" and "1"). The decimals set.
int roundTicks(QValueAxis* axis, double top, int ticks = 5);

// The chart's margins with room at the right for half of a time label ("15:40:30"): the newest
// point's label stands centred on the plot's right edge and would be cut there.
void KeepLastTimeLabelInside(QChart* chart, const QCategoryAxis* timeAxis);

}  // namespace telemetry

}  // namespace qarv::telemetry
