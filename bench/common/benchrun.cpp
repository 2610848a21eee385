/*
 * Gives the benchmark programs a throwaway MariaDB, seeded tables, one server process in its own
 * folder tree, and timing and memory figures read from /proc. What has been started or created is
 * recorded in two file-level objects, which cleanUp reads to undo it and die uses before it exits
 * with 1. makeWorkFolder has to come first, because the database folder and the default key file
 * are placed under the folder it records.
 */
#include "bench/common/benchrun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/toolbelt/passwordstore.h"
#include "platform/win32/process.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;

namespace qarv::bench {

namespace {

// A null hProcess means no server is running; startServerProgram fills this in.
qarv::win32::PROCESS_INFORMATION started;

// Clearing the handle makes a second call do nothing.
void endStarted() {
  if (started.hProcess) {
    qarv::win32::TerminateProcess(started.hProcess, 0);
    qarv::win32::CloseHandle(started.hProcess);
    started.hProcess = nullptr;
  }
}

// What cleanUp still has to undo. An empty member means there is nothing to undo for that part;
// program only prefixes the message of die.
struct Leftovers {
  std::string program;
  std::function<void()> endServer;
  std::string dbScript, dbDir, work;
} leftovers;

// Splits at the first '=', so "password=a=b" gives the value "a=b". Lines without '=' are skipped,
// blanks are kept, and an unreadable file gives an empty map.
std::map<std::string, std::string> readConf(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> m;
  for (std::string line; std::getline(in, line);)
    if (auto p = line.find('='); p != std::string::npos) m[line.substr(0, p)] = line.substr(p + 1);
  return m;
}

}  // namespace

void setProgramName(const std::string& program) { leftovers.program = program; }

// The process id in the name keeps benchmarks running at the same time apart.
fs::path makeWorkFolder(const std::string& prefix) {
  const fs::path work = fs::temp_directory_path() / (prefix + std::to_string(getpid()));
  fs::create_directories(work);
  leftovers.work = work.string();
  return work;
}

void setServerEnd(std::function<void()> endServer) { leftovers.endServer = std::move(endServer); }

// Does not return, and callers rely on that. std::exit does not destroy the callers' local
// objects, so the clean-up has to be done here.
void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", leftovers.program.c_str(), what.c_str());
  cleanUp();
  std::exit(1);
}

void cleanUp() {
  // The slot is emptied before the call, so a function that itself ends in die is not run twice.
  // The server goes before the database it uses, and the work folder last, since the database
  // lives inside it.
  if (leftovers.endServer) std::exchange(leftovers.endServer, nullptr)();
  if (!leftovers.dbDir.empty()) std::system((leftovers.dbScript + " test-stop " + leftovers.dbDir + " >/dev/null").c_str());
  leftovers.dbDir.clear();
  if (!leftovers.work.empty()) fs::remove_all(leftovers.work);
  leftovers.work.clear();
}

BenchDatabase startDatabase(const std::string& name) {
  const std::string dbDir = (fs::path(leftovers.work) / "db").string();
  const std::string dbScript = std::string(QARV_BENCH_SOURCE_DIR) + "/scripts/db.sh";
  // Recorded before the start, so that a start that fails halfway is still stopped by die.
  leftovers.dbScript = dbScript;
  leftovers.dbDir = dbDir;
  if (std::system((dbScript + " test-start " + dbDir + " >/dev/null").c_str()) != 0) die("MariaDB did not start");
  BenchDatabase db;
  db.conf = readConf(dbDir + "/test.conf");
  db.name = name;
  db.conn = mysql_init(nullptr);
  // No database is selected yet, as it is created just below. CLIENT_MULTI_STATEMENTS is what lets
  // loadSchema send the whole schema as one text.
  if (!mysql_real_connect(db.conn, db.conf["host"].c_str(), db.conf["user"].c_str(), db.conf["password"].c_str(),
                          nullptr, std::stoi(db.conf["port"]), nullptr, CLIENT_MULTI_STATEMENTS))
    die(std::string("cannot reach MariaDB: ") + mysql_error(db.conn));
  sql(db.conn, "CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
  mysql_select_db(db.conn, name.c_str());
  return db;
}

void sql(MYSQL* db, const std::string& text) {
  if (mysql_real_query(db, text.data(), text.size()) != 0) die(std::string("SQL failed: ") + mysql_error(db));
  // A later statement of the text that fails shows only in mysql_next_result.
  int next = 0;
  // Each result has to be taken and freed before the connection accepts another query.
  // mysql_next_result gives 0 for a further result, -1 at the end and a positive number on an
  // error.
  do {
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
  } while ((next = mysql_next_result(db)) == 0);
  if (next > 0) die(std::string("SQL failed: ") + mysql_error(db));
}

// First column of the first row; a NULL, no row or a statement without a result gives an empty
// string.
std::string sqlValue(MYSQL* db, const std::string& query) {
  if (mysql_real_query(db, query.data(), query.size()) != 0) die(std::string("SQL failed: ") + mysql_error(db));
  std::string value;
  if (MYSQL_RES* r = mysql_store_result(db)) {
    if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) value = row[0];
    mysql_free_result(r);
  }
  while (mysql_next_result(db) == 0)
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
  return value;
}

void loadSchema(MYSQL* db) {
  std::ifstream schema(std::string(QARV_BENCH_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream ss;
  ss << schema.rdbuf();
  sql(db, ss.str());
}

// Device i gets group 1 + i % groups, which presumes an empty group table whose ids start at 1:
// with 6 groups, device 5 goes to group 6 and device 6 to group 1. Without groups the id is -1.
void seedDevices(MYSQL* db, int devices, int groups) {
  for (int g = 1; g <= groups; ++g) {
    char name[32];
    std::snprintf(name, sizeof name, "Region-%02d", g);
    sql(db, std::string("INSERT INTO t_device_group (NAME, DESCRIPTION, PARENTID, GROUPLEVEL) VALUES ('") + name +
                "', 'bench group', -2, 1)");
  }
  // Rows go in as multi-row inserts: 5000 devices take three statements, of 2000, 2000 and 1000
  // rows.
  const int batch = 2000;
  for (int first = 1; first <= devices; first += batch) {
    std::string q =
        "INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, "
        "SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME, "
        "LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID) VALUES ";
    for (int i = first; i < first + batch && i <= devices; ++i) {
      char row[600];
      // The address spreads the number over three bytes: device 70000 gets 10.1.17.112.
      std::snprintf(row, sizeof row,
                    "%s('CPE-%06d','00AABB','Example Networks','SN%010d','GW-1000','10.%d.%d.%d','HW-1.0',"
                    "'V2.1.0','1.0','PC-%d',60,300,1700000000,1700001000,1,"
                    "'http://10.%d.%d.%d:7547/cr','Digest','cpe','secret','bench device',%d)",
                    i == first ? "" : ",", i, i, i / 65536 % 256, i / 256 % 256, i % 256, i % 7, i / 65536 % 256,
                    i / 256 % 256, i % 256, groups > 0 ? 1 + i % groups : -1);
      q += row;
    }
    sql(db, q);
  }
}

// Lets a statement whose triggers update t_device take its ids from elsewhere. The table is
// visible to this connection only, and dropping it first allows a new copy after more devices are
// added.
void copyDeviceIds(MYSQL* db) {
  sql(db, "DROP TEMPORARY TABLE IF EXISTS device_ids");
  sql(db, "CREATE TEMPORARY TABLE device_ids (ID INT NOT NULL PRIMARY KEY) SELECT ID FROM t_device");
}

std::string databaseSettings(const BenchDatabase& db) {
  char stored[PASSWORD_STORED_SIZE] = {};
  if (password_to_stored(db.conf.at("password").c_str(), stored, sizeof stored) < 0) die("cannot store the password");
  return "DataBaseName=" + db.name + "\nDataBaseHost=" + db.conf.at("host") + "\nDataBasePort=" + db.conf.at("port") +
         "\nDataBaseUser=" + db.conf.at("user") + "\nDataBasePWD=" + stored + "\n";
}

void setServerEnvironment() {
  // A key file already chosen in the environment is kept.
  if (!std::getenv("QARV_KEY_FILE")) setenv("QARV_KEY_FILE", (fs::path(leftovers.work) / "machine.key").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (std::string(QARV_BENCH_ROOT) + "/language").c_str(), 1);
}

// Below the kernel's ephemeral range, as the tests take theirs: a port from that range may be taken by
// some program's outgoing connection before the server binds it, and the server then never listens.
int freePort() { return qarv::test::freeTcpPort(); }

// Reads the first line of /proc/stat, the ticks of all processors together since boot. Only eight
// fields are summed, because the guest times after them are already counted in user time.
MachineTimes machineTimes() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long v[8] = {};
  in >> cpu;
  for (auto& x : v) in >> x;
  MachineTimes t;
  for (auto x : v) t.total += x;
  t.idle = v[3] + v[4];  // idle and waiting for I/O
  t.steal = v[7];
  return t;
}

// Takes the earlier reading first. If the total grew by 800 ticks, idle by 600 and steal by 8, the
// text is "idle 75 %, steal 1 %".
std::string idleAndSteal(const MachineTimes& a, const MachineTimes& b) {
  double total = static_cast<double>(b.total - a.total);
  if (total <= 0) return "idle ? %, steal ? %";
  char text[64];
  std::snprintf(text, sizeof text, "idle %.0f %%, steal %.0f %%", 100.0 * static_cast<double>(b.idle - a.idle) / total,
                100.0 * static_cast<double>(b.steal - a.steal) / total);
  return text;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
  return text;
}

// Moves i onto the value, so the caller's loop goes on behind it.
int intArgument(int argc, char** argv, int& i) {
  if (i + 1 >= argc) die(std::string("no value after ") + argv[i]);
  return std::stoi(argv[++i]);
}

// Sorts its own copy; p is a fraction from 0 to 1. Of 10 values, 0.95 picks index 9, and 1.0 would
// give index 10, which is capped to 9.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool waitForListener(int port, const qarv::win32::PROCESS_INFORMATION* program) {
  // On a loaded machine a start may take long; one that ended is not waited for.
  for (int i = 0; i < 2400; ++i) {
    if (int fd = connectLoopback(port); fd >= 0) {
      close(fd);
      return true;
    }
    // A timeout of 0 only asks whether the process has ended.
    if (program && program->hProcess && qarv::win32::WaitForSingleObject(program->hProcess, 0) == qarv::win32::WAIT_OBJECT_0)
      return false;
    usleep(50000);
  }
  return false;
}

// The caller owns the returned descriptor and closes it; -1 means nothing accepted the connection.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int startServerProgram(const fs::path& work, const std::string& program, int port, const std::string& serverIni,
                       const std::string& systemParamIni, const std::string& root) {
  const std::string from = root.empty() ? std::string(QARV_BENCH_ROOT) : root;
  for (const char* sub : {"bin", "conf", "run", "log"}) fs::create_directories(work / sub);
  // Creating a link or copying the program throws if the target exists, so each start needs a work
  // folder without them.
  for (const auto& e : fs::directory_iterator(from + "/bin"))
    if (e.path().extension() == ".so") fs::create_symlink(e.path(), work / "bin" / e.path().filename());
  fs::copy_file(from + "/bin/" + program, work / "bin" / program);
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // the program starts.
  std::ofstream(work / "conf/server.ini") << serverIni;
  std::ofstream(work / "conf/systemParam.ini") << systemParamIni;
  setServerEnvironment();
  setenv("QARV_RUN_DIR", (work / "run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Registered before the process exists, which is harmless while the handle is null, so a server
  // that never listens is still ended by die.
  setServerEnd(endStarted);
  if (!qarv::win32::CreateProcessA((work / "bin" / program).string() + " 0 0 1033", (work / "bin").string(), &started))
    die("cannot start " + program);
  if (waitForListener(port, &started)) return static_cast<int>(started.dwProcessId);
  die(program + " does not listen");
}

ProcessFigures processFigures(int pid) {
  ProcessFigures s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or ')', so fields are
  // counted from the last one. The first field after it is number 3; 14 and 15 are user and system
  // time in ticks, so 250 ticks at 100 a second are 2.5 s.
  if (size_t paren = all.rfind(')'); paren != std::string::npos) {
    std::istringstream rest(all.substr(paren + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stoull(field);
    s.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix is 6 characters long; atol skips the blanks after it and stops before "kB".
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) s.peakRssKb = std::atol(line.c_str() + 6);
  }
  return s;
}

}  // namespace qarv::bench
