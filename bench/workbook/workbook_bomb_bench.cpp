// Workbook bombs against the reader the device import uses, with the import's bounds.
//   workbook_bomb_bench [scale 1.0]
// Writes each workbook into a temporary folder (the large parts stream to disk and into the archive,
// so the writer stays small), then reads it in a child process of its own and reports the child's
// peak resident memory (ru_maxrss), the time, the outcome and the archive's size. Scale shrinks the
// bombs (0.01 runs in a second or two). The cases:
//   shared strings   cells naming the first strings, or the last one, of a shared-string part that
//                    inflates to ~1 GB
//   long strings     one cell whose shared string is 200 MB of one letter
//   wide rows        1,000 rows of 16,384 cells each (only 12 columns are read)
//   1M rows          1,048,576 rows of 11 cells (the largest sheet the format allows)
//   lying entry      a sheet whose archive entry announces 515 MiB
//   100,000 devices  the largest device list the import takes, for comparison
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/excel/excel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/></Types>";
const char* kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
const char* kWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
    "name=\"Devices\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* kWorkbookRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/></Relationships>";
const char* kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const char* kSheetTail = "</sheetData></worksheet>";
const char* kSharedHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

std::string column(int c) {
  std::string s;
  for (; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

using Writer = std::function<void(std::ofstream&)>;

// The workbook at path, with the sheet and shared strings written by the functions (through files).
void writeWorkbook(const std::string& path, const Writer& sheet, const Writer& shared) {
  const std::string sheetFile = path + ".sheet.xml", sharedFile = path + ".shared.xml";
  {
    std::ofstream out(sheetFile, std::ios::binary);
    out << kSheetHead;
    sheet(out);
    out << kSheetTail;
  }
  {
    std::ofstream out(sharedFile, std::ios::binary);
    out << kSharedHead;
    shared(out);
    out << "</sst>";
  }
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  auto text = [&](const char* name, const char* data) {
    zip_file_add(z, name, zip_source_buffer(z, data, std::strlen(data), 0), ZIP_FL_OVERWRITE);
  };
  text("[Content_Types].xml", kContentTypes);
  text("_rels/.rels", kRootRels);
  text("xl/workbook.xml", kWorkbook);
  text("xl/_rels/workbook.xml.rels", kWorkbookRels);
  zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_file(z, sheetFile.c_str(), 0, -1), ZIP_FL_OVERWRITE);
  zip_file_add(z, "xl/sharedStrings.xml", zip_source_file(z, sharedFile.c_str(), 0, -1), ZIP_FL_OVERWRITE);
  if (zip_close(z) != 0) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  fs::remove(sheetFile);
  fs::remove(sharedFile);
}

// Makes the sheet's entry announce `size` bytes in both of its headers (its data stays as it is).
void announceSize(const std::string& path, uint32_t size) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string name = "xl/worksheets/sheet1.xml";
  auto put = [&](size_t at) {
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(&size), 4);  // little-endian host
  };
  for (size_t at = 0; (at = all.find(name, at)) != std::string::npos; at += name.size()) {
    if (at >= 30 && all.compare(at - 30, 4, "PK\x03\x04") == 0) put(at - 30 + 22);
    if (at >= 46 && all.compare(at - 46, 4, "PK\x01\x02") == 0) put(at - 46 + 24);
  }
}

struct Outcome {
  const char* result;
  long peakKiB;
  double seconds;
};

// Reads the workbook in a child as the import does.
Outcome readInChild(const std::string& path) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    excel::Excel sheet;
    excel::ReadLimits limits;
    limits.columns = 12;
    limits.rows = 100001;
    limits.cells = static_cast<int64_t>(limits.rows) * limits.columns;
    sheet.setReadLimits(limits);
    const bool opened = sheet.open(path, excel::Excel::kOpenExisting);
    _exit(opened ? 0 : sheet.tooLarge() ? 2 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  const char* results[] = {"read", "refused: not a workbook", "refused: too large", "crashed"};
  return {results[code], usage.ru_maxrss, std::chrono::duration<double>(Clock::now() - t0).count()};
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::max(0.0001, std::atof(argv[1])) : 1.0;
  auto scaled = [&](double n) { return static_cast<long>(std::max(1.0, n * scale)); };
  const fs::path dir = fs::temp_directory_path() / ("workbook_bomb_" + std::to_string(getpid()));
  fs::create_directories(dir);

  struct Case {
    const char* name;
    Writer sheet, shared;
    uint32_t announced = 0;
  };
  const long strings = scaled(4000000);
  const long longBytes = scaled(200 << 20);
  const long wideRows = scaled(1000);
  const long rows = scaled(1048576);
  const long devices = scaled(100000);
  const Case cases[] = {
      {"shared strings (~1 GB), the first ones named",
       [](std::ofstream& o) {
         o << "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>"
              "2</v></c></row>";
       },
       [&](std::ofstream& o) {
         const std::string item = "<si><t>" + std::string(240, 'x') + "</t></si>";
         for (long i = 0; i < strings; ++i) o << item;
       }},
      {"shared strings (~1 GB), the last one named",
       [&](std::ofstream& o) { o << "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" << strings - 1 << "</v></c></row>"; },
       [&](std::ofstream& o) {
         const std::string item = "<si><t>" + std::string(240, 'x') + "</t></si>";
         for (long i = 0; i < strings; ++i) o << item;
       }},
      {"one long shared string",
       [](std::ofstream& o) { o << "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"; },
       [&](std::ofstream& o) {
         o << "<si><t>";
         const std::string block(1 << 20, 'y');
         for (long left = longBytes; left > 0; left -= static_cast<long>(block.size()))
           o.write(block.data(), std::min<long>(left, static_cast<long>(block.size())));
         o << "</t></si>";
       }},
      {"wide rows (16,384 cells a row)",
       [&](std::ofstream& o) {
         for (long r = 1; r <= wideRows; ++r) {
           o << "<row r=\"" << r << "\">";
           for (int c = 1; c <= 16384; ++c) o << "<c r=\"" << column(c) << r << "\"><v>" << c << "</v></c>";
           o << "</row>";
         }
       },
       [](std::ofstream&) {}},
      {"1,048,576 rows of 11 cells",
       [&](std::ofstream& o) {
         for (long r = 1; r <= rows; ++r) {
           o << "<row r=\"" << r << "\">";
           for (int c = 1; c <= 11; ++c) o << "<c r=\"" << column(c) << r << "\"><v>" << r * 11 + c << "</v></c>";
           o << "</row>";
         }
       },
       [](std::ofstream&) {}},
      {"entry announcing 515 MiB",
       [](std::ofstream& o) { o << "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"; }, [](std::ofstream&) {},
       515u << 20},
      {"100,000 devices (accepted)",
       [&](std::ofstream& o) {
         for (long r = 1; r <= devices + 1; ++r) {
           o << "<row r=\"" << r << "\">";
           for (int c = 1; c <= 11; ++c)
             o << "<c r=\"" << column(c) << r << "\" t=\"inlineStr\"><is><t>Field " << c << " of device " << r
               << "</t></is></c>";
           o << "</row>";
         }
       },
       [](std::ofstream&) {}},
  };
  std::printf("%-44s %12s %10s %10s  %s\n", "case", "archive", "peak RSS", "time", "outcome");
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = (dir / ("case" + std::to_string(index++) + ".xlsx")).string();
    writeWorkbook(path, c.sheet, c.shared);
    if (c.announced) announceSize(path, c.announced);
    const Outcome o = readInChild(path);
    std::printf("%-44s %9.0f KB %7.1f MB %8.2f s  %s\n", c.name, static_cast<double>(fs::file_size(path)) / 1000,
                static_cast<double>(o.peakKiB) / 1024, o.seconds, o.result);
    std::fflush(stdout);
    fs::remove(path);
  }
  fs::remove_all(dir);
  return 0;
}
