// The report's arithmetic and document without a hub: the aggregation of samples, the rate text,
// the weekday and the report periods (daylight saving included), the interval and length checks,
// the document's escaping, grouping and rows, and printing to PDF.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <QProgressDialog>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QAbstractTextDocumentLayout>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "client/report/Statisticsreportfrm.h"
#include "client/report/print_dialog_texts.h"
#include "client/report/report_document.h"
#include "client/report/report_period.h"
#include "client/report/report_run_data.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/tests/qtapp.h"
#include "tests/support/testenv.h"

namespace {

std::vector<DataStatResult> samples(int itemType, int port, std::vector<std::pair<int, std::string>> values,
                                    int device = 7) {
  std::vector<DataStatResult> out;
  for (auto& [time, data] : values) {
    DataStatResult s;
    s.itemType = itemType;
    s.deviceId = device;
    s.portIndex = port;
    s.time = time;
    s.data = data;
    out.push_back(s);
  }
  return out;
}

struct Stat {
  int time;
  double value, minValue, avgValue, maxValue;
};

void expectStats(const std::vector<UtilizationFlowStatData>& got, const std::vector<Stat>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].time, want[i].time) << i;
    EXPECT_DOUBLE_EQ(got[i].value, want[i].value) << i;
    EXPECT_DOUBLE_EQ(got[i].minValue, want[i].minValue) << i;
    EXPECT_DOUBLE_EQ(got[i].avgValue, want[i].avgValue) << i;
    EXPECT_DOUBLE_EQ(got[i].maxValue, want[i].maxValue) << i;
  }
}

int localTime(const char* text) { return static_cast<int>(gmt_string_to_datetime(text)); }

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(ReportAggregation, TrafficCountersBecomeRatesWithRunningStatistics) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> counters;
    std::vector<Stat> want;
    int skipped;
  };
  const Case cases[] = {
      {"drop in the middle", {{0, "1000"}, {10, "2000"}, {20, "500"}, {40, "1500"}},
       {{10, 800, 800, 800, 800}, {40, 400, 400, 600, 800}}, 0},
      {"one sample", {{0, "1000"}}, {}, 0},
      {"second counter smaller", {{0, "2000"}, {10, "1000"}}, {}, 0},
      {"equal times give no rate", {{0, "1000"}, {0, "2000"}, {10, "3000"}}, {{10, 800, 800, 800, 800}}, 0},
      {"a reading that is no number is left out", {{0, "1000"}, {10, "n/a"}, {20, "3000"}},
       {{20, 800, 800, 800, 800}}, 1},
      {"one third bit/s at 15 digits", {{0, "0"}, {24, "1"}},
       {{24, 0.333333333333333, 0.333333333333333, 0.333333333333333, 0.333333333333333}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRunData run;
    run.flowSamples.push_back(samples(6, 2, c.counters));
    run.aggregateSamples();
    EXPECT_EQ(run.skippedSamples, c.skipped);
    if (c.want.empty()) {
      EXPECT_TRUE(run.flowStats.empty());
      continue;
    }
    ASSERT_EQ(run.flowStats.size(), 1u);
    expectStats(run.flowStats[0], c.want);
    EXPECT_EQ(run.flowStats[0][0].portIndex, 2);
  }
}

TEST(ReportAggregation, UtilisationAndPortStatusRecords) {
  ReportRunData run;
  run.utilizationSamples.push_back(samples(0, 0, {{1, "40"}, {2, "60"}, {3, "20"}}));
  run.utilizationSamples.push_back(samples(1, 0, {{1, "10"}, {2, ""}, {3, "30"}, {4, "abc"}, {5, "20"}}));
  run.portStatusSamples.push_back(samples(5, 1, {{1, "1"}, {2, "0"}, {3, "0"}, {4, "1"}}));
  run.portStatusSamples.push_back(samples(5, 2, {{1, "0"}, {2, "3"}, {3, "abc"}, {4, "0.9"}, {5, "1"}}));
  run.aggregateSamples();
  ASSERT_EQ(run.utilizationStats.size(), 2u);
  expectStats(run.utilizationStats[0], {{1, 40, 40, 40, 40}, {2, 60, 40, 50, 60}, {3, 20, 20, 40, 60}});
  // Texts that are no number are left out, the others keep their order.
  expectStats(run.utilizationStats[1], {{1, 10, 10, 10, 10}, {3, 30, 10, 20, 30}, {5, 20, 10, 20, 30}});
  EXPECT_EQ(run.skippedSamples, 2);

  struct Row {
    int status, zeros, ones;
  };
  const std::vector<std::vector<Row>> want = {{{1, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 2, 2}},
                                              {{0, 1, 0}, {1, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 3, 2}}};
  ASSERT_EQ(run.portStatusStats.size(), 2u);
  for (size_t l = 0; l < want.size(); ++l) {
    ASSERT_EQ(run.portStatusStats[l].size(), want[l].size());
    for (size_t i = 0; i < want[l].size(); ++i) {
      const PortStatusStatData& r = run.portStatusStats[l][i];
      EXPECT_EQ(r.status, want[l][i].status) << l << "/" << i;
      EXPECT_EQ(r.status0Count, want[l][i].zeros) << l << "/" << i;
      EXPECT_EQ(r.status1Count, want[l][i].ones) << l << "/" << i;
      EXPECT_EQ(r.portIndex, static_cast<int>(l + 1));
    }
  }
}

TEST(ReportText, RateWithUnitCutNotRounded) {
  const std::pair<double, const char*> cases[] = {{512, "512"},      {1023.999, "1023.99"}, {1024, "1K"},
                                                  {1536, "1.5K"},    {300000, "292.96K"},   {1048576, "1M"},
                                                  {5000000000.0, "4.65G"}};
  for (auto& [value, text] : cases) EXPECT_EQ(rateToText(value), text) << value;
}

TEST(ReportPeriod, WeekdayOfDateTexts) {
  const std::pair<const char*, int> cases[] = {
      {"2024-02-29", 4}, {"2000-01-01", 6}, {"2023-12-31", 0}, {"2024-03-11 09:30:00", 1}, {"2024-03-16", 6}};
  for (auto& [date, day] : cases) EXPECT_EQ(getDayOfWeek(date), day) << date;
}

TEST(ReportPeriod, TodayWeekAndMonthStartAtMidnightByTheCalendar) {
  ZoneGuard zone("Europe/Berlin");
  struct Case {
    int type;
    const char* now;
    const char* start;
  };
  const Case cases[] = {
      {kReportToday, "2024-03-15 14:20:05", "2024-03-15 00:00:00"},
      {kReportMonth, "2024-03-15 14:20:05", "2024-03-01 00:00:00"},
      {kReportWeek, "2024-03-17 10:00:00", "2024-03-11 00:00:00"},
      {kReportWeek, "2024-03-11 09:30:00", "2024-03-11 00:00:00"},
      {kReportWeek, "2024-03-16 23:59:59", "2024-03-11 00:00:00"},
      // The clocks go forward on Sunday 31 March and back on Sunday 27 October.
      {kReportWeek, "2024-03-31 12:00:00", "2024-03-25 00:00:00"},
      {kReportWeek, "2024-10-27 23:00:00", "2024-10-21 00:00:00"},
      {kReportMonth, "2024-04-02 08:00:00", "2024-04-01 00:00:00"},
  };
  for (const Case& c : cases) {
    int start = 0, end = 0;
    currentReportPeriod(c.type, localTime(c.now), start, end);
    char text[32] = {0};
    gmt_datetime_to_string(start, text);
    EXPECT_STREQ(text, c.start) << c.type << " " << c.now;
    EXPECT_EQ(end, localTime(c.now));
  }
}

TEST(ReportPeriod, LeastIntervalForTheLengthOfACustomPeriod) {
  struct Case {
    long long span;
    int least, number, unit;
  };
  const Case cases[] = {{0, 0, 0, 0},          {86400, 0, 0, 0},         {86401, 300, 5, 56033},
                        {604800, 300, 5, 56033}, {604801, 3600, 1, 56034}, {2592001, 7200, 2, 56034},
                        {31622400, 14400, 4, 56034}, {31622401, 0, 0, 0}};
  for (const Case& c : cases) {
    int number = 0, unit = 0;
    EXPECT_EQ(leastSampleTime(c.span, number, unit), c.least) << c.span;
    EXPECT_EQ(number, c.number) << c.span;
    EXPECT_EQ(unit, c.unit) << c.span;
  }
}

TEST(ReportPeriod, TextLengthCountsACharacterBeyondAsciiTwice) {
  EXPECT_EQ(codePageBytes(QString(21, 'a')), 21);
  EXPECT_EQ(codePageBytes(QString::fromUtf8("报表报表报表报表报表")), 20);
  EXPECT_EQ(codePageBytes(QString::fromUtf8("报表报表报表报表报表表")), 22);
  EXPECT_EQ(codePageBytes(QString::fromUtf8("a报\r\n")), 5);
}

TEST(ReportPages, APageIsTheHeadAndOfEachTableItsHeadRowsAndEnd) {
  // Head "H", table a with rows a1..a3, table b without rows, table c with rows c1 c2, footer "F".
  ReportDocument doc;
  doc << "H";
  auto table = [&](const std::string& name, int rows) {
    doc.beginTable();
    doc << name << "[";
    for (int r = 1; r <= rows; ++r) {
      doc.beginRow();
      doc << name << r;
    }
    doc.endRows();
    doc << "]" << name;
    doc.endTable();
  };
  table("a", 3);
  table("b", 0);
  table("c", 2);
  doc << "F";
  EXPECT_EQ(doc.text(), "Ha[a1a2a3]ab[]bc[c1c2]cF");
  EXPECT_EQ(doc.rowCount(), 5);
  struct Case {
    int rowsPerPage, page;
    const char* text;
  };
  const Case cases[] = {
      {5, 1, "Ha[a1a2a3]ab[]bc[c1c2]cF"},  // one page: the whole text
      {9, 1, "Ha[a1a2a3]ab[]bc[c1c2]cF"},
      {2, 1, "Ha[a1a2]a"},
      {2, 2, "Ha[a3]ab[]bc[c1]c"},  // the empty table stands before the row after it
      {2, 3, "Hc[c2]cF"},           // the footer on the last page only
      {3, 1, "Ha[a1a2a3]a"},
      {3, 2, "Hb[]bc[c1c2]cF"},
      {2, 0, "Ha[a1a2]a"},  // pages out of range are the first or the last
      {2, 7, "Hc[c2]cF"},
  };
  for (const Case& c : cases) EXPECT_EQ(doc.page(c.page, c.rowsPerPage), c.text) << c.rowsPerPage << "/" << c.page;
  EXPECT_EQ(doc.pageCount(2), 3);
  EXPECT_EQ(doc.pageCount(5), 1);

  ReportDocument empty;
  empty << "H" << 42;
  EXPECT_EQ(empty.pageCount(100), 1);
  EXPECT_EQ(empty.page(1, 100), "H42");
}

class ReportDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcltest::app();
    DeviceData d;
    d.id = 7;
    d.oui = "00AABB";
    d.serialNumber = "<b>x</b>";
    d.ipAddress = "192.0.2.7";
    ctx.devices[MakeDeviceKey(d)] = d;
  }
  static std::string plain(TStaticsReportForm& report) {
    return report.CppWebBrowser->document()->toPlainText().toStdString();
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  StandaloneContext ctx;
};

TEST_F(ReportDocumentTest, TextsAreShownAsTypedAndNoElementComesFromThem) {
  ReportRunData run;
  run.utilizationSamples.push_back(samples(0, 0, {{1710000000, "12.5"}}));
  run.aggregateSamples();
  TStaticsReportForm report(nullptr, run, "a&b", "<i>note</i>", &ctx, 1000);
  const std::string doc = report.documentText();
  EXPECT_NE(doc.find("a&amp;b"), std::string::npos);
  EXPECT_NE(doc.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(doc.find("<b>x"), std::string::npos);
  EXPECT_EQ(doc.find("<i>note"), std::string::npos);
  const std::string shown = plain(report);
  EXPECT_NE(shown.find("a&b"), std::string::npos);
  EXPECT_NE(shown.find("192.0.2.7(00AABB-<b>x</b>)"), std::string::npos);
  EXPECT_NE(shown.find("<i>note</i>"), std::string::npos);
  EXPECT_EQ(count(shown, "12.5%"), 4);
}

TEST_F(ReportDocumentTest, RowsFollowTheLongestListOfAGroupWithEmptyCells) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "port status" : "traffic");
    ReportRunData run;
    if (kind == 0) {
      run.portStatusSamples.push_back(samples(5, 1, {{1710000000, "1"}}));
      run.portStatusSamples.push_back(samples(5, 3, {{1710000000, "1"}, {1710000300, "0"}, {1710000600, "1"}}));
    } else {
      run.flowSamples.push_back(samples(6, 1, {{1710000000, "0"}, {1710000300, "30000"}}));
      run.flowSamples.push_back(samples(6, 3, {{1710000000, "0"}, {1710000300, "300"}, {1710000600, "600"},
                                                {1710000900, "900"}}));
    }
    run.aggregateSamples();
    TStaticsReportForm report(nullptr, run, "Ports", "", &ctx, 1000);
    const std::string doc = report.documentText();
    EXPECT_EQ(count(doc, "<td  > "), 3);  // one time cell per body row
    const std::string shown = plain(report);
    for (int t : {1710000300, 1710000600}) {
      char text[32] = {0};
      gmt_datetime_to_string(kind == 0 ? t : t + 300, text);
      EXPECT_NE(shown.find(text), std::string::npos) << text;
    }
  }
}

TEST_F(ReportDocumentTest, GroupsRunsOfOneDeviceAndItemAndSortsLatestFirst) {
  auto list = [](int itemType, int device) {
    UtilizationFlowStatData r;
    r.itemType = itemType;
    r.deviceId = device;
    return std::vector<UtilizationFlowStatData>{r};
  };
  const UtilizationFlowTable table = {list(3, 7), list(3, 7), list(4, 7), list(3, 3)};
  const auto groups = groupResultLists(table);
  std::vector<std::tuple<int, int, int, int>> got;
  for (auto& [device, info] : groups) got.emplace_back(device, info.itemType, info.count, info.first);
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, int, int>>{{3, 3, 1, 3}, {7, 3, 2, 0}, {7, 4, 1, 2}}));

  ReportRunData run;
  run.sortOrder = 1;
  run.portStatusSamples.push_back(samples(5, 1, {{1710000000, "1"}, {1710000300, "0"}, {1710000600, "0"},
                                                 {1710000900, "1"}}));
  run.utilizationSamples.push_back(samples(0, 0, {{1710000000, "40"}, {1710000300, "60"}, {1710000600, "20"}}));
  run.aggregateSamples();
  TStaticsReportForm report(nullptr, run, "Order", "", &ctx, 1000);
  const auto& ports = run.portStatusStats[0];
  EXPECT_EQ(ports.front().time, 1710000900);
  EXPECT_EQ(ports.front().status0Count, 2);
  EXPECT_EQ(ports.front().status1Count, 2);
  EXPECT_EQ(run.utilizationStats[0].front().avgValue, 40);
  const std::string doc = report.documentText();
  EXPECT_EQ(count(doc, "<caption"), 1);
  EXPECT_LT(doc.find("<caption"), doc.find("</table>"));
}

namespace {

// The report printed to a PDF file, read back as text (poppler's pdftotext); empty when that fails.
std::string printedText(TStaticsReportForm& report) {
  const std::string pdf = qarv::test::makeTempDir("reportpdf") + "/report.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  report.printTo(printer);
  const std::string txt = pdf + ".txt";
  if (std::system(("pdftotext '" + pdf + "' '" + txt + "'").c_str()) != 0) return {};
  std::ifstream in(txt);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST_F(ReportDocumentTest, PrintsToAPdfHoldingTheTitle) {
  ReportRunData run;
  run.utilizationSamples.push_back(samples(0, 0, {{1710000000, "40"}, {1710000300, "60"}}));
  run.aggregateSamples();
  TStaticsReportForm report(nullptr, run, "Quarterly load", "", &ctx, 1000);
  const std::string text = printedText(report);
  EXPECT_NE(text.find("Quarterly load"), std::string::npos) << text;
}

TEST_F(ReportDocumentTest, AWideTableIsPrintedWholeAcrossThePage) {
  // Twelve ports of four columns each: far wider than a portrait page.
  ReportRunData run;
  for (int port = 1; port <= 12; ++port)
    run.flowSamples.push_back(samples(6, port, {{1710000000, "0"}, {1710000300, "30000"}}));
  run.aggregateSamples();
  TStaticsReportForm report(nullptr, run, "Wide ports", "", &ctx, 1000);
  const std::string text = printedText(report);
  for (const char* port : {"Port1", "Port6", "Port12"}) EXPECT_NE(text.find(port), std::string::npos) << port;
  EXPECT_NE(text.find("Wide ports"), std::string::npos);
}

namespace {

// A utilisation list of `rows` samples five minutes apart from 2024-03-09 16:00 local time.
ReportRunData longRun(int rows) {
  std::vector<std::pair<int, std::string>> values;
  for (int i = 0; i < rows; ++i) values.emplace_back(1710000000 + 300 * i, std::to_string(i % 90 + 5));
  ReportRunData run;
  run.utilizationSamples.push_back(samples(0, 0, values));
  run.aggregateSamples();
  return run;
}

std::vector<QWidget*> pageControls(TStaticsReportForm& report) {
  return {report.btnHome, report.btnPrior, report.lblPage, report.btnNext, report.btnEnd};
}

std::string rowTime(int row) {
  char text[32] = {0};
  gmt_datetime_to_string(1710000000 + 300 * row, text);
  return text;
}

}  // namespace

TEST_F(ReportDocumentTest, ALongReportShowsAPageOfRowsAndTheButtonsMoveWithinThePages) {
  constexpr int kPage = TStaticsReportForm::kRowsPerPage;
  ReportRunData run = longRun(2 * kPage + 5);
  TStaticsReportForm report(nullptr, run, "Long load", "Floor 2", &ctx, 600);
  ASSERT_EQ(report.pageCount(), 3);
  for (QWidget* w : pageControls(report))
    EXPECT_TRUE(w->isVisibleTo(&report));
  using Click = void (TStaticsReportForm::*)();
  struct Step {
    Click press;
    int page, firstRow, rows;
    bool back, forward, footer;
  };
  // The handler of a button that is off leaves the page as it is.
  const Step steps[] = {
      {nullptr, 1, 0, kPage, false, true, false},
      {&TStaticsReportForm::btnPriorClick, 1, 0, kPage, false, true, false},
      {&TStaticsReportForm::btnNextClick, 2, kPage, kPage, true, true, false},
      {&TStaticsReportForm::btnEndClick, 3, 2 * kPage, 5, true, false, true},
      {&TStaticsReportForm::btnNextClick, 3, 2 * kPage, 5, true, false, true},
      {&TStaticsReportForm::btnPriorClick, 2, kPage, kPage, true, true, false},
      {&TStaticsReportForm::btnHomeClick, 1, 0, kPage, false, true, false},
  };
  for (const Step& s : steps) {
    if (s.press) (report.*s.press)();
    SCOPED_TRACE(s.page);
    EXPECT_EQ(report.currentPage(), s.page);
    EXPECT_EQ(report.lblPage->text().toStdString(), "Page " + std::to_string(s.page) + " of 3");
    EXPECT_EQ(report.btnHome->isEnabled(), s.back);
    EXPECT_EQ(report.btnPrior->isEnabled(), s.back);
    EXPECT_EQ(report.btnNext->isEnabled(), s.forward);
    EXPECT_EQ(report.btnEnd->isEnabled(), s.forward);
    const std::string shown = plain(report);
    EXPECT_EQ(count(shown, "%"), 4 * s.rows);  // four value cells a row
    EXPECT_NE(shown.find(rowTime(s.firstRow)), std::string::npos);
    EXPECT_NE(shown.find(rowTime(s.firstRow + s.rows - 1)), std::string::npos);
    if (s.firstRow > 0) {
      EXPECT_EQ(shown.find(rowTime(s.firstRow - 1)), std::string::npos);
    }
    if (s.page < 3) {
      EXPECT_EQ(shown.find(rowTime(s.firstRow + s.rows)), std::string::npos);
    }
    // Every page repeats the table's head: caption, device and column headings.
    EXPECT_NE(shown.find("Long load"), std::string::npos);
    EXPECT_NE(shown.find("192.0.2.7(00AABB-<b>x</b>)"), std::string::npos);
    EXPECT_NE(shown.find(LoadLangString(56103)), std::string::npos);
    EXPECT_EQ(shown.find("Floor 2") != std::string::npos, s.footer);
  }
  // The whole document stays whole.
  EXPECT_EQ(count(report.documentText(), "<td  > "), 2 * kPage + 5);

  // Another page starts at its top and keeps the columns scrolled to (a window narrower than the table).
  report.setWindowState(Qt::WindowNoState);
  report.resize(300, 400);
  report.show();
  QScrollBar* across = report.CppWebBrowser->horizontalScrollBar();
  QScrollBar* down = report.CppWebBrowser->verticalScrollBar();
  ASSERT_GT(across->maximum(), 10);
  ASSERT_GT(down->maximum(), 50);
  across->setValue(10);
  down->setValue(50);
  report.btnNextClick();
  EXPECT_EQ(across->value(), 10);
  EXPECT_EQ(down->value(), 0);
}

TEST_F(ReportDocumentTest, AOnePageReportShowsItAllWithoutPageButtons) {
  ReportRunData run = longRun(TStaticsReportForm::kRowsPerPage);
  TStaticsReportForm report(nullptr, run, "Short load", "Floor 2", &ctx, 1000);
  EXPECT_EQ(report.pageCount(), 1);
  for (QWidget* w : pageControls(report))
    EXPECT_FALSE(w->isVisibleTo(&report));
  EXPECT_TRUE(report.btnPrint->isVisibleTo(&report));
  QTextDocument whole;
  whole.setHtml(QString::fromStdString(report.documentText()));
  EXPECT_EQ(plain(report), whole.toPlainText().toStdString());
}

TEST_F(ReportDocumentTest, ThePrintButtonsPreviewPrintsTheWholeReportToPdf) {
  constexpr int kPage = TStaticsReportForm::kRowsPerPage;
  ReportRunData run = longRun(2 * kPage + 5);
  TStaticsReportForm report(nullptr, run, "Long load", "Floor 2", &ctx, 1000);
  ASSERT_EQ(report.currentPage(), 1);
  const std::string pdf = qarv::test::makeTempDir("reportpreview") + "/report.pdf";
  bool printed = false;
  // As a user would: the preview's printer set to a PDF file, then the preview's print.
  vcltest::whenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog& dialog) {
    QPrintPreviewDialog* preview = &dialog;
    preview->printer()->setOutputFormat(QPrinter::PdfFormat);
    preview->printer()->setOutputFileName(QString::fromStdString(pdf));
    if (auto* widget = preview->findChild<QPrintPreviewWidget*>()) {
      widget->print();
      printed = true;
    }
    preview->reject();
  });
  report.btnPrint->click();
  ASSERT_TRUE(printed);
  const std::string txt = pdf + ".txt";
  ASSERT_EQ(std::system(("pdftotext '" + pdf + "' '" + txt + "'").c_str()), 0);
  std::ifstream in(txt);
  std::stringstream text;
  text << in.rdbuf();
  for (int row : {0, kPage, 2 * kPage + 4}) EXPECT_NE(text.str().find(rowTime(row)), std::string::npos) << row;
  EXPECT_NE(text.str().find("Floor 2"), std::string::npos);
  EXPECT_EQ(report.currentPage(), 1);
}

namespace {

// The output of a shell command.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Traffic of `ports` ports, port status of two and one utilisation list, `rows` samples each.
ReportRunData mixedRun(int ports, int rows) {
  ReportRunData run;
  auto values = [rows](auto value) {
    std::vector<std::pair<int, std::string>> v;
    for (int i = 0; i <= rows; ++i) v.emplace_back(1710000000 + 300 * i, value(i));
    return v;
  };
  for (int port = 1; port <= ports; ++port)
    run.flowSamples.push_back(samples(6, port, values([port](int i) { return std::to_string(port * 250000LL * i); })));
  for (int port = 1; port <= 2; ++port)
    run.portStatusSamples.push_back(samples(5, port, values([](int i) { return i % 3 ? "1" : "0"; })));
  run.utilizationSamples.push_back(samples(0, 0, values([](int i) { return std::to_string(20 + i % 50); })));
  run.startTime = 1710000000;
  run.endTime = 1710000000 + 300 * rows;
  run.aggregateSamples();
  return run;
}

struct PrintedPdf {
  int pages = 0;
  bool landscape = false;
  std::vector<std::string> pageTexts;
};

PrintedPdf printPdf(TStaticsReportForm& report) {
  const std::string pdf = qarv::test::makeTempDir("reportsheets") + "/report.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  report.printTo(printer);
  PrintedPdf out;
  const std::string info = commandOutput("pdfinfo '" + pdf + "'");
  const size_t pages = info.find("Pages:");
  if (pages != std::string::npos) out.pages = std::atoi(info.c_str() + pages + 6);
  const size_t size = info.find("Page size:");
  double width = 0, height = 0;
  if (size != std::string::npos) std::sscanf(info.c_str() + size + 10, " %lf x %lf", &width, &height);
  out.landscape = width > height;
  const std::string text = commandOutput("pdftotext -layout '" + pdf + "' -");
  for (size_t b = 0, e; b < text.size(); b = e + 1) {
    e = text.find('\f', b);
    if (e == std::string::npos) e = text.size();
    if (e > b) out.pageTexts.push_back(text.substr(b, e - b));
  }
  return out;
}

}  // namespace

TEST_F(ReportDocumentTest, OnScreenAWideTableScrollsAndEachColumnIsAsWideAsItsContents) {
  ReportRunData run = mixedRun(12, 4);
  TStaticsReportForm report(nullptr, run, "Wide ports", "", &ctx);
  EXPECT_TRUE(report.windowState() & Qt::WindowMaximized);  // frame and scroll bars on the screen
  report.setWindowState(Qt::WindowNoState);
  report.resize(700, 500);
  report.show();
  QApplication::processEvents();
  QTextDocument* doc = report.CppWebBrowser->document();
  QScrollBar* across = report.CppWebBrowser->horizontalScrollBar();
  // Every column can be scrolled to.
  ASSERT_GT(across->maximum(), 0);
  std::vector<QTextTable*> tables;
  for (QTextFrame* f : doc->rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) tables.push_back(t);
  ASSERT_GE(tables.size(), 3u);
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  double widest = 0;
  for (QTextTable* t : tables) widest = std::max(widest, layout->frameBoundingRect(t).right());
  EXPECT_GE(across->maximum() + report.CppWebBrowser->viewport()->width(), widest);
  // Wider than the window, it starts at the left: the title is in view before any scrolling.
  const QTextBlock title = doc->findBlock(static_cast<int>(doc->toPlainText().indexOf("Wide ports")));
  ASSERT_TRUE(title.isValid() && title.layout()->lineCount() > 0);
  EXPECT_LT(layout->blockBoundingRect(title).left() + title.layout()->lineAt(0).naturalTextRect().right(),
            report.CppWebBrowser->viewport()->width());
  // The time column is as wide as a time, not a share of the table.
  const QFontMetricsF metrics(doc->defaultFont());
  const double timeText = metrics.horizontalAdvance(QString::fromStdString(reportTimeText(1710000300)));
  int checked = 0;
  for (QTextTable* t : tables) {
    if (t->rows() < 4 || t->columns() < 5) continue;  // the spacer tables between
    const QTextBlock timeCell = t->cellAt(t->rows() - 1, 0).firstCursorPosition().block();
    const QString time = timeCell.text().replace(QChar(0xa0), ' ').trimmed();
    ASSERT_TRUE(QDateTime::fromString(time, "yyyy-MM-dd HH:mm:ss").isValid()) << "not a time: " << time.toStdString();
    const double width = layout->blockBoundingRect(timeCell).width();
    EXPECT_LE(width, timeText + 24) << t->columns() << " columns";
    EXPECT_LT(width, 0.5 * layout->frameBoundingRect(t).width()) << t->columns() << " columns";
    ++checked;
  }
  EXPECT_GE(checked, 1) << "no data table was measured";
}

TEST_F(ReportDocumentTest, PrintedWideReportIsLandscapeA4WithTimeTitleAndPeriodOnEverySheet) {
  ReportRunData run = mixedRun(12, 60);
  TStaticsReportForm report(nullptr, run, "Wide ports", "Floor 2", &ctx);
  const PrintedPdf pdf = printPdf(report);
  EXPECT_TRUE(pdf.landscape);
  ASSERT_GE(pdf.pages, 3);
  ASSERT_EQ(static_cast<int>(pdf.pageTexts.size()), pdf.pages);
  const std::string period = reportTimeText(run.startTime) + " - " + reportTimeText(run.endTime);
  const std::string time = LoadLangString(56107);
  for (int i = 0; i < pdf.pages; ++i) {
    SCOPED_TRACE(i + 1);
    const std::string& page = pdf.pageTexts[static_cast<size_t>(i)];
    EXPECT_NE(page.find("Wide ports"), std::string::npos);
    EXPECT_NE(page.find(period), std::string::npos);
    EXPECT_NE(page.find(LoadLangFormat(56122, "%d%d", i + 1, pdf.pages)), std::string::npos);
    // Every sheet with rows has the time column: its heading and its times.
    if (page.find("2024-03-09") != std::string::npos) {
      EXPECT_NE(page.find(time), std::string::npos);
    }
  }
  std::string all;
  for (const std::string& p : pdf.pageTexts) all += p;
  std::vector<std::string> headings = {LoadLangString(56104), LoadLangString(56102), LoadLangString(56101),
                                       LoadLangString(56103), LoadLangString(56108), LoadLangString(56109),
                                       LoadLangString(56110)};
  for (int port = 1; port <= 12; ++port) headings.push_back(LoadLangString(56106) + std::to_string(port));
  for (const std::string& h : headings) EXPECT_NE(all.find(h), std::string::npos) << h;
  EXPECT_NE(all.find("Floor 2"), std::string::npos);
  // Each row of the traffic table is on paper once for each part it is cut into.
  const std::string lastRow = reportTimeText(run.endTime);
  int seen = 0;
  for (size_t p = all.find(lastRow); p != std::string::npos; p = all.find(lastRow, p + 1)) ++seen;
  EXPECT_GE(seen, 2 + 1 + 1 + 2);  // two traffic parts, port status, utilisation, and the periods
}

TEST_F(ReportDocumentTest, ANarrowReportIsPrintedPortrait) {
  ReportRunData run = mixedRun(1, 3);
  TStaticsReportForm report(nullptr, run, "Narrow", "", &ctx);
  const PrintedPdf pdf = printPdf(report);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_FALSE(pdf.landscape);
  ASSERT_EQ(pdf.pageTexts.size(), 1u);
  EXPECT_NE(pdf.pageTexts[0].find("Narrow"), std::string::npos);
}

TEST_F(ReportDocumentTest, CancellingThePrintLayoutPrintsNothing) {
  ReportRunData run = mixedRun(4, 400);
  TStaticsReportForm report(nullptr, run, "Cancelled", "", &ctx);
  int asked = 0;
  TStaticsReportForm::printProgress = [&](QProgressDialog& p) {
    ++asked;
    p.cancel();
  };
  bool previewed = false;
  QTimer watch;  // a preview that opens anyway is noted and closed
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* d = dynamic_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
      previewed = true;
      d->reject();
    }
  });
  watch.start();
  report.btnPrint->click();
  watch.stop();
  EXPECT_GE(asked, 1);
  EXPECT_FALSE(previewed);
  const std::string pdf = qarv::test::makeTempDir("reportcancel") + "/report.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  report.printTo(printer);
  EXPECT_FALSE(std::ifstream(pdf).good());
  TStaticsReportForm::printProgress = nullptr;
}

// The print dialog that the report's preview opens speaks the client's language: Qt's own texts come
// from the language table while the preview is open, and are Qt's again after it.
TEST(PrintDialogTextsTest, ThePrintDialogSpeaksChineseWhileTheTextsLive) {
  vcltest::app();
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  ASSERT_EQ(LoadLangLibrary(2052), 0);
  auto shown = [] {
    QPrinter printer;
    QPrintDialog dialog(&printer);
    QStringList texts{dialog.windowTitle()};
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) texts << b->text();
    for (QLabel* l : dialog.findChildren<QLabel*>()) texts << l->text();
    for (QGroupBox* g : dialog.findChildren<QGroupBox*>()) texts << g->title();
    return texts;
  };
  {
    const PrintDialogTexts texts;
    const QStringList chinese = shown();
    for (const char* text : {"打印机", "名称(&N):", "打印(&P)", "取消", "选项(&O) >>"})
      EXPECT_TRUE(chinese.contains(QString::fromUtf8(text))) << text << ": " << chinese.join(" | ").toStdString();
    EXPECT_FALSE(chinese.contains("Printer"));
  }
  EXPECT_TRUE(shown().contains("Printer"));
  LoadLangLibrary(1033);
}
