#include "platform/excel/excel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

namespace excel {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() : path_(qarv::test::makeTempDir("excel")) {}
  ~Folder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a python script with openpyxl (an independent reader and writer of workbooks); its output.
std::string python(const Folder& dir, const std::string& script, const std::string& arg) {
  std::string scriptFile = dir.file("script.py");
  writeFile(scriptFile, "import sys, json, openpyxl, zipfile\n" + script);
  std::string cmd = std::string(QARV_PYTHON) + " '" + scriptFile + "' '" + arg + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A workbook with some cells, made by openpyxl; `cells` is python: [("A1", value), ...].
std::string makeWorkbook(const Folder& dir, const std::string& name, const std::string& cells) {
  std::string path = dir.file(name);
  python(dir,
         "wb = openpyxl.Workbook()\nws = wb.active\n"
         "for ref, v in " + cells + ":\n    ws[ref] = v\n"
         "wb.save(sys.argv[1])\n",
         path);
  return path;
}

TEST(ExcelOpen, FailsWithoutCrashOnWhatIsNoWorkbook) {
  Folder dir;
  writeFile(dir.file("notes.txt"), "OUI,Serial\n00AABB,X1\n");
  writeFile(dir.file("empty.xlsx"), "");
  python(dir, "z = zipfile.ZipFile(sys.argv[1], 'w')\nz.writestr('readme.txt', 'hello')\nz.close()\n",
         dir.file("plain.zip"));
  python(dir,
         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
         "z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name=\"a\" r:id=\"rId1\"')\nz.close()\n",
         dir.file("cut.xlsx"));
  struct Case {
    std::string name;
    std::string path;
  } cases[] = {
      {"missing", dir.file("absent.xlsx")}, {"text", dir.file("notes.txt")}, {"empty", dir.file("empty.xlsx")},
      {"zip without workbook", dir.file("plain.zip")}, {"cut workbook", dir.file("cut.xlsx")},
      {"a folder", dir.path()}, {"no name", ""},
  };
  for (const auto& c : cases) {
    Excel x;
    EXPECT_FALSE(x.open(c.path, Excel::kOpenExisting)) << c.name;
    EXPECT_FALSE(x.isOpened()) << c.name;
    EXPECT_TRUE(x.getCellValue(1, 1).isNull()) << c.name;
    EXPECT_EQ(x.getRowCount(), 0) << c.name;
    EXPECT_EQ(x.getSheetCount(), 0) << c.name;
  }
}

TEST(ExcelOpen, FailedOpenKeepsTheOpenWorkbook) {
  Folder dir;
  std::string good = makeWorkbook(dir, "good.xlsx", "[('A1', 'GW-1000')]");
  Excel x;
  ASSERT_TRUE(x.open(good, Excel::kOpenExisting));
  EXPECT_FALSE(x.open(dir.file("absent.xlsx"), Excel::kOpenExisting));
  EXPECT_TRUE(x.isOpened());
  EXPECT_EQ(x.getCellValue(1, 1).toText(), "GW-1000");
}

TEST(ExcelOpen, CreateIgnoresTheName) {
  Excel x;
  EXPECT_TRUE(x.open("/nonexistent/folder/whatever.xlsx", Excel::kCreateNew));
  EXPECT_EQ(x.getSheetCount(), 1);
  EXPECT_EQ(x.getCellValue(1, 1).kind(), CellValue::Kind::Empty);
}

TEST(ExcelClosed, EveryOperationDoesNothing) {
  Folder dir;
  Excel x;
  EXPECT_FALSE(x.setCellValue(1, 1, CellValue::text("a")));
  EXPECT_FALSE(x.setColumnWidth(1, 10));
  EXPECT_FALSE(x.setRangeNumberFormat("A1:B2", "@"));
  EXPECT_FALSE(x.setRangeProperty("A1:B2", "HorizontalAlignment", 2));
  EXPECT_FALSE(x.saveAs(dir.file("out.xlsx")));
  EXPECT_EQ(x.getColumnCount(), 0);
  EXPECT_EQ(x.usedColumns(), 0);
  EXPECT_TRUE(dir.names().empty());
  ASSERT_TRUE(x.open("", Excel::kCreateNew));
  x.close();
  EXPECT_TRUE(x.getCellValue(1, 1).isNull());
}

TEST(ExcelCount, StopsAtTheFirstEmptyCell) {
  Folder dir;
  struct Case {
    const char* cells;
    int rows, columns;
  } cases[] = {
      {"[('A1','a'),('A2','b'),('A3','c'),('A4','d'),('A5','e'),('A7','below the gap')]", 5, 1},
      {"[('A2','x'),('A3','y'),('B1','z')]", 1, 1},
      {"[('A1','OUI'),('B1','Serial'),('C1','Name'),('E1','late'),('A2', 0)]", 2, 3},
      {"[('B2','only')]", 1, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    Excel x;
    ASSERT_TRUE(x.open(makeWorkbook(dir, "count" + std::to_string(i++) + ".xlsx", c.cells), Excel::kOpenExisting));
    EXPECT_EQ(x.getRowCount(), c.rows) << c.cells;
    EXPECT_EQ(x.getColumnCount(), c.columns) << c.cells;
    EXPECT_EQ(x.usedRows(), c.rows);
    EXPECT_EQ(x.usedColumns(), c.columns);
  }
}

TEST(ExcelRead, CellsAsTheOtherWriterStoredThem) {
  Folder dir;
  std::string path = makeWorkbook(
      dir, "kinds.xlsx",
      "[('A1','abc'),('B1',42),('C1',1.5),('D1',True),('E1','001122'),('F1','\\u8bbe\\u5907 Example Networks'),"
      "('G1','=1+1'),('H1','tab\\there'),('A3','abc')]");
  struct Case {
    int row, column;
    const char* text;
    CellValue::Kind kind;
  } cases[] = {
      {1, 1, "abc", CellValue::Kind::Text},
      {1, 2, "42", CellValue::Kind::Number},
      {1, 3, "1.5", CellValue::Kind::Number},
      {1, 4, "TRUE", CellValue::Kind::Boolean},
      {1, 5, "001122", CellValue::Kind::Text},
      {1, 6, "\xe8\xae\xbe\xe5\xa4\x87 Example Networks", CellValue::Kind::Text},
      {1, 8, "tab\there", CellValue::Kind::Text},
      {3, 1, "abc", CellValue::Kind::Text},  // the same shared string twice
      {2, 1, "", CellValue::Kind::Empty},
  };
  Excel x;
  ASSERT_TRUE(x.open(path, Excel::kOpenExisting));
  for (const auto& c : cases) {
    CellValue v = x.getCellValue(c.row, c.column);
    EXPECT_EQ(v.toText(), c.text) << c.row << "," << c.column;
    EXPECT_EQ(v.kind(), c.kind) << c.row << "," << c.column;
  }
  // A formula without a stored result reads as empty, never as its formula text.
  EXPECT_EQ(x.getCellValue(1, 7).toText(), "");
}

TEST(ExcelRead, TheActiveSheetOfSeveral) {
  Folder dir;
  std::string path = dir.file("two.xlsx");
  python(dir,
         "wb = openpyxl.Workbook()\nwb.active['A1'] = 'first'\nws = wb.create_sheet('Devices')\n"
         "ws['A1'] = 'second'\nwb.create_sheet('Spare')\nwb.active = 1\nwb.save(sys.argv[1])\n",
         path);
  Excel x;
  ASSERT_TRUE(x.open(path, Excel::kOpenExisting));
  EXPECT_EQ(x.getSheetCount(), 3);
  EXPECT_EQ(x.getCellValue(1, 1).toText(), "second");
}

// Another writer's shape: prefixed element names, inline texts, cells without references, a
// package-absolute workbook path and escaped control characters.
TEST(ExcelRead, InlineTextsAndPrefixedNames) {
  Folder dir;
  std::string path = dir.file("inline.xlsx");
  python(dir,
         "ns = 'xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"'\n"
         "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
         "z.writestr('_rels/.rels', '<Relationships><Relationship Id=\"a\" Type=\"' + rel + "
         "'officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>')\n"
         "z.writestr('xl/workbook.xml', '<x:workbook ' + ns + '><x:sheets><x:sheet name=\"Devices\" sheetId=\"1\" "
         "r:id=\"s1\"/></x:sheets></x:workbook>')\n"
         "z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id=\"s1\" Type=\"' + rel + "
         "'worksheet\" Target=\"worksheets/../worksheets/sheet1.xml\"/></Relationships>')\n"
         "z.writestr('xl/worksheets/sheet1.xml', '<x:worksheet ' + ns + '><x:sheetData>"
         "<x:row><x:c t=\"inlineStr\"><x:is><x:t>00AABB</x:t></x:is></x:c><x:c><x:v>7</x:v></x:c></x:row>"
         "<x:row r=\"3\"><x:c t=\"inlineStr\"><x:is><x:r><x:t>GW-</x:t></x:r><x:r><x:t>1000_x0009_A</x:t></x:r>"
         "</x:is></x:c></x:row></x:sheetData></x:worksheet>')\n"
         "z.close()\n",
         path);
  Excel x;
  ASSERT_TRUE(x.open(path, Excel::kOpenExisting));
  EXPECT_EQ(x.getCellValue(1, 1).toText(), "00AABB");
  EXPECT_EQ(x.getCellValue(1, 2).toText(), "7");
  EXPECT_EQ(x.getCellValue(3, 1).toText(), "GW-1000\tA");
  EXPECT_EQ(x.getRowCount(), 1);
  EXPECT_EQ(x.getColumnCount(), 2);
}

// A workbook whose sheet holds `sheetData` (the inside of <sheetData>) and whose shared strings are
// `shared` (the inside of <sst>), written by python's zipfile as given.
std::string rawWorkbook(const Folder& dir, const std::string& name, const std::string& sheetData,
                        const std::string& shared, const std::string& prolog = "") {
  const std::string path = dir.file(name);
  writeFile(dir.file(name + ".sheet"), prolog + "<worksheet><sheetData>" + sheetData + "</sheetData></worksheet>");
  writeFile(dir.file(name + ".sst"), "<sst>" + shared + "</sst>");
  python(dir,
         "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
         "z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"r\"><sheets><sheet name=\"D\" sheetId=\"1\" "
         "r:id=\"s1\"/></sheets></workbook>')\n"
         "z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id=\"s1\" Type=\"' + rel + "
         "'worksheet\" Target=\"sheet1.xml\"/><Relationship Id=\"s2\" Type=\"' + rel + 'sharedStrings\" "
         "Target=\"sharedStrings.xml\"/></Relationships>')\n"
         "z.write(sys.argv[1] + '.sheet', 'xl/sheet1.xml')\n"
         "z.write(sys.argv[1] + '.sst', 'xl/sharedStrings.xml')\n"
         "z.close()\n",
         path);
  return path;
}

std::string row(int r, int columns, const std::string& value = "1") {
  std::string s = "<row r=\"" + std::to_string(r) + "\">";
  for (int c = 1; c <= columns; ++c) s += "<c><v>" + value + "</v></c>";
  return s + "</row>";
}

// The reader keeps what it is asked to keep and refuses a workbook beyond its bounds, whatever the
// archive announces; shared strings are taken by index.
TEST(ExcelRead, BoundsOfTheImportAndSharedStringsByIndex) {
  Folder dir;
  ReadLimits limits;
  limits.columns = 3;
  limits.rows = 5;
  limits.cells = 9;
  limits.partBytes = 64 * 1024;
  const std::string sst =
      "<si><t>first</t></si><si><r><t>GW-</t></r><r><t>1000</t></r><rPh><t>hint</t></rPh></si>"
      "<si><t>a &amp; b &#x4E2D; &lt;c&gt;</t></si>";
  struct Case {
    const char* name;
    std::string sheetData, prolog;
    bool opened, tooLarge;
    std::vector<std::pair<std::pair<int, int>, std::string>> cells;  // expected texts
  };
  const Case cases[] = {
      {"only the kept columns", row(1, 5) + row(2, 5, "2"), "", true, false,
       {{{1, 3}, "1"}, {{1, 4}, ""}, {{2, 1}, "2"}}},
      {"a filled row below the bound", row(1, 1) + row(6, 1), "", false, true, {}},
      {"below the bound only in skipped columns", row(1, 1) + "<row r=\"6\"><c r=\"E6\"><v>1</v></c></row>", "",
       true, false, {{{1, 1}, "1"}, {{6, 5}, ""}}},
      {"more cells than the bound", row(1, 3) + row(2, 3) + row(3, 3) + row(4, 3), "", false, true, {}},
      {"a part that inflates beyond its bytes", row(1, 1) + "<!--" + std::string(100 * 1024, ' ') + "-->", "",
       false, true, {}},
      {"a text longer than any cell", "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + std::string(2 << 20, 'x') +
       "</t></is></c></row>", "", false, true, {}},
      {"shared strings by index, runs joined, hints left out, entities decoded",
       "<row r=\"1\"><c t=\"s\"><v>2</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>7</v></c></row>", "", true,
       false, {{{1, 1}, "a & b \u4E2D <c>"}, {{1, 2}, "GW-1000"}, {{1, 3}, ""}}},
      {"a document type declaration", row(1, 1), "<!DOCTYPE worksheet [<!ENTITY a \"aaaa\">]>", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = rawWorkbook(dir, "bounds.xlsx", c.sheetData, sst, c.prolog);
    Excel x;
    x.setReadLimits(limits);
    EXPECT_EQ(x.open(path, Excel::kOpenExisting), c.opened);
    EXPECT_EQ(x.tooLarge(), c.tooLarge);
    for (const auto& [at, text] : c.cells) EXPECT_EQ(x.getCellValue(at.first, at.second).toText(), text);
  }
}

// Characters beyond what a sheet's XML holds come as UTF-16 escapes: a surrogate pair of them is one
// character, a surrogate alone is no character (U+FFFD); an XML reference to a surrogate names none,
// and its text is not read. What is kept is valid UTF-8 in every case.
TEST(ExcelRead, SurrogatesBecomeValidUtf8OrAreRefused) {
  Folder dir;
  auto inlineCell = [](const std::string& text) {
    return "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
  };
  struct Case {
    const char* name;
    std::string sheetData, shared;
    bool opened;
    std::string text;  // of A1
  } cases[] = {
      {"an escaped pair", inlineCell("a_xD83D__xDE00_b"), "", true, "a\xF0\x9F\x98\x80" "b"},
      {"an escaped surrogate alone", inlineCell("a_xD800_b"), "", true, "a\xEF\xBF\xBD" "b"},
      {"an escaped low surrogate first", inlineCell("_xDE00__xD83D_"), "", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a reference to a surrogate", "<row r=\"1\"><c t=\"s\"><v>0</v></c></row>", "<si><t>a&#xD800;b</t></si>",
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = rawWorkbook(dir, "surrogates.xlsx", c.sheetData, c.shared);
    Excel x;
    EXPECT_EQ(x.open(path, Excel::kOpenExisting), c.opened);
    if (c.opened) EXPECT_EQ(x.getCellValue(1, 1).toText(), c.text);
  }
}

// The device export's use: widths, text format and alignment over the written cells, then save.
TEST(ExcelExport, OtherReaderSeesTextsWidthsAndFormat) {
  Folder dir;
  std::string path = dir.file("devices.xlsx");
  Excel x;
  ASSERT_TRUE(x.open("", Excel::kCreateNew));
  ASSERT_TRUE(x.setColumnWidth(1, 10));
  for (int c = 2; c <= 11; ++c) ASSERT_TRUE(x.setColumnWidth(c, 25));
  ASSERT_TRUE(x.setRangeNumberFormat("A1:K3", "@"));
  ASSERT_TRUE(x.setRangeProperty("A1:K3", "HorizontalAlignment", 2));
  ASSERT_TRUE(x.setCellValue(1, 1, CellValue::text("OUI")));
  ASSERT_TRUE(x.setCellValue(2, 1, CellValue::text("001122")));
  ASSERT_TRUE(x.setCellValue(2, 2, CellValue::number(42)));
  ASSERT_TRUE(x.setCellValue(3, 11, CellValue::text("\xe8\xae\xbe\xe5\xa4\x87")));
  ASSERT_TRUE(x.saveAs(path));

  std::string out = python(dir,
                           "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                           "print(json.dumps([ws['A2'].value, ws['B2'].value, ws['K3'].value, ws['A1'].value,"
                           " ws['A2'].number_format, ws['A2'].alignment.horizontal,"
                           " ws.column_dimensions['A'].width, ws.column_dimensions['B'].width,"
                           " ws.column_dimensions['K'].width]))\n",
                           path);
  // Widths carry the writer's padding (10 is stored as 10.71): compare whole characters.
  EXPECT_EQ(out, "[\"001122\", \"42\", \"\\u8bbe\\u5907\", \"OUI\", \"@\", \"left\", 10.7109375, 25.7109375, 25.7109375]");

  Excel back;
  ASSERT_TRUE(back.open(path, Excel::kOpenExisting));
  EXPECT_EQ(back.getCellValue(2, 1).toText(), "001122");
  EXPECT_EQ(back.getCellValue(3, 11).toText(), "\xe8\xae\xbe\xe5\xa4\x87");
  EXPECT_EQ(back.getRowCount(), 2);
}

TEST(ExcelExport, RefusesRangesAndPropertiesItCannotApply) {
  Excel x;
  ASSERT_TRUE(x.open("", Excel::kCreateNew));
  EXPECT_FALSE(x.setRangeNumberFormat("A1:", "@"));
  EXPECT_FALSE(x.setRangeProperty("A1:B2", "Interior", 3));
  EXPECT_FALSE(x.setCellValue(0, 1, CellValue::text("a")));
  EXPECT_FALSE(x.setCellValue(1, 16385, CellValue::text("a")));
  EXPECT_FALSE(x.setColumnWidth(0, 10));
}

// Runs `save` in a child process whose result comes back as the exit code; with `unprivileged`
// the child gives up root first, so that folder modes bind it.
bool inChild(const std::function<bool()>& save, bool unprivileged) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (unprivileged && geteuid() == 0) {
      setenv("TMPDIR", "/tmp", 1);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    }
    _exit(save() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ExcelSave, FailureLeavesTheOldFileAndNoScraps) {
  const std::string kOld = "the previous export";
  struct Case {
    const char* name;
    std::function<void(const Folder&)> prepare;
    bool unprivileged;
    long fileSizeLimit;  // 0: none
  } cases[] = {
      {"read-only folder", [](const Folder& d) { chmod(d.path().c_str(), 0555); }, true, 0},
      {"disk full part-way", [](const Folder&) {}, false, 2048},
      {"target is a folder", [](const Folder& d) { fs::create_directory(d.file("sub")); }, false, 0},
  };
  for (const auto& c : cases) {
    Folder dir;
    chmod(dir.path().c_str(), 0755);
    std::string target = std::string(c.name) == std::string("target is a folder") ? dir.file("sub") : dir.file("out.xlsx");
    if (target.ends_with(".xlsx")) writeFile(target, kOld);
    c.prepare(dir);
    auto before = dir.names();
    bool saved = inChild(
        [&] {
          if (c.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim{static_cast<rlim_t>(c.fileSizeLimit), static_cast<rlim_t>(c.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
          }
          Excel x;
          if (!x.open("", Excel::kCreateNew)) return false;
          for (int r = 1; r <= 400; ++r) x.setCellValue(r, 1, CellValue::text("00AABB-X" + std::to_string(r)));
          return x.saveAs(target);
        },
        c.unprivileged);
    chmod(dir.path().c_str(), 0755);
    EXPECT_FALSE(saved) << c.name;
    if (target.ends_with(".xlsx")) {
      EXPECT_EQ(readFile(target), kOld) << c.name;
    }
    EXPECT_EQ(dir.names(), before) << c.name << ": no temporary file is left";
  }
}

TEST(ExcelSave, ReplacesAnExistingFileWhole) {
  Folder dir;
  std::string target = dir.file("out.xlsx");
  writeFile(target, "the previous export");
  Excel x;
  ASSERT_TRUE(x.open("", Excel::kCreateNew));
  x.setCellValue(1, 1, CellValue::text("GW-1000"));
  ASSERT_TRUE(x.saveAs(target));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xlsx"});
  Excel back;
  ASSERT_TRUE(back.open(target, Excel::kOpenExisting));
  EXPECT_EQ(back.getCellValue(1, 1).toText(), "GW-1000");
}

}  // namespace
}  // namespace excel
