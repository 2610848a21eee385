#pragma once
// The set-up the server benchmarks share: a work folder, a throw-away MariaDB with a fresh
// database, the settings a server program needs to reach it, and the clean-up of all of it (and
// of the server program) on every way out.
#include <mysql.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/process.h"

namespace qarv::bench {

// Names the program in die()'s messages.
void setProgramName(const std::string& program);
// Creates the work folder <tmp>/<prefix><pid>, which cleanUp() removes.
std::filesystem::path makeWorkFolder(const std::string& prefix);

// How cleanUp() ends the server program the benchmark started (before anything else goes).
void setServerEnd(std::function<void()> endServer);

// Prints "<program>: <what>" on stderr, cleans up and ends the process with 1.
[[noreturn]] void die(const std::string& what);

// Ends the server program, stops MariaDB and removes the work folder; again does nothing.
void cleanUp();

struct BenchDatabase {
  std::map<std::string, std::string> conf;  // host, port, user and password of the server
  std::string name;
  MYSQL* conn = nullptr;  // on the fresh database, several statements a text
};

// Starts a throw-away MariaDB (scripts/db.sh test-start) in <work>/db and creates database `name`.
BenchDatabase startDatabase(const std::string& name);

// Runs an SQL text and drains its results; dies on failure.
void sql(MYSQL* db, const std::string& text);
// The first column of the first row of a query's result ("" when there is none); dies on failure.
std::string sqlValue(MYSQL* db, const std::string& query);
// Loads db/schema.sql.
void loadSchema(MYSQL* db);

// Devices with invented names (OUI 00AABB, "Example Networks", GW-1000, texts of realistic length),
// online, in 2,000-row statements. With `groups` > 0 that many device groups "Region-NN" are made
// first (in a fresh database, ids 1..groups) and the devices are dealt out among them; else every
// device is without a group (-1).
void seedDevices(MYSQL* db, int devices, int groups = 0);

// Copies the ids of t_device into the connection's temporary table `device_ids` (ID), made anew. Rows of
// the work tables (t_deploy_devices, t_backup_devices, t_rpc_operator, t_device_diagnose,
// t_data_stat_devices) fire triggers that update t_device, so a statement writing them cannot read
// t_device itself: seed them from `device_ids` instead.
void copyDeviceIds(MYSQL* db);

// The server.ini lines that lead a server program to the database, the password stored as the
// settings store it: DataBaseName, DataBaseHost, DataBasePort, DataBaseUser, DataBasePWD.
std::string databaseSettings(const BenchDatabase& db);

// What a server program in <work>/bin needs from the environment: a key file (unless one is set)
// and the built language libraries.
void setServerEnvironment();

// A free port below the kernel's ephemeral range (the tests' freeTcpPort).
int freePort();

// The machine's CPU time (all cores, from /proc/stat) at a moment; between two of them, the share that
// was idle and the share the host took away from this guest (steal), which makes figures of one run
// comparable with another's.
struct MachineTimes {
  unsigned long long total = 0, idle = 0, steal = 0;
};
MachineTimes machineTimes();
// "idle 63 %, steal 2 %" between two moments.
std::string idleAndSteal(const MachineTimes& before, const MachineTimes& after);

// The load average of the last 1, 5 and 15 minutes as "29.1 30.4 31.0" (/proc/loadavg).
std::string loadAverage();

// The whole number after the option argv[i] (i moves on to it); dies when there is none.
int intArgument(int argc, char** argv, int& i);

// The value at share p (0..1) of the values in order (p 1: the largest), by the nearest rank below; 0 for none.
double percentile(std::vector<double> values, double p);

// Waits until a server program accepts connections on 127.0.0.1:port: false once the program (when
// given) ended without, or after 120 s.
bool waitForListener(int port, const qarv::win32::PROCESS_INFORMATION* program = nullptr);

// Stages <work>/bin (the built `program`, links to the built libraries), conf/ (server.ini and
// systemParam.ini with the texts given), run/ and log/, starts the program there with the
// environment of setServerEnvironment() and waits until it listens on 127.0.0.1:port; dies when it
// ends without (or does not within waitForListener's time). cleanUp() ends it. Returns its process id.
// `root`: the installation tree whose program runs (empty: this build's; another build's for a "before").
int startServerProgram(const std::filesystem::path& work, const std::string& program, int port,
                       const std::string& serverIni, const std::string& systemParamIni,
                       const std::string& root = std::string());

// A TCP connection to 127.0.0.1:port, -1 when none opens.
int connectLoopback(int port);

// A process's CPU time (user and system) and resident memory, now and at its peak, from /proc.
struct ProcessFigures {
  double cpuSeconds = 0;
  long rssKb = 0;
  long peakRssKb = 0;
};
ProcessFigures processFigures(int pid);

}  // namespace qarv::bench
