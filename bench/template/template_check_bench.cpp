// The template editor's value check (plugins/provision template_rules) with a large TR-181-shaped model:
//   template_check_bench [--params 16000] [--lines 300] [--runs 3]
// Writes a model of invented objects and parameters (about 320 bytes a parameter, 5 MB at 16,000) into a
// temporary datamodel folder beside the shipped TR-098 model, then checks a template of L lines under
// objects of that model as the editor's OK does (checkParamValues with the shipped value rules), R times;
// then, for the figure before, the old way: every line a look-up of its own (FindDataModelParameter, which
// reads the models again each time), for a few lines. Times of the steady clock; load and idle with them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/benchrun.h"
#include "plugins/common/datamodel_reader.h"
#include "plugins/provision/template_rules.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qarv::provision::_TemplateNode;
namespace rules = qarv::provision::template_rules;

namespace {

constexpr int kParamsPerObject = 20;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Object k of the model as the model writes it, and as a template line names an instance of it.
std::string objectBase(int k) { return "Device.ExampleService.{i}.Profile" + std::to_string(k) + "."; }
std::string objectInstance(int k) { return "Device.ExampleService.1.Profile" + std::to_string(k) + "."; }
std::string paramName(int j) { return "Setting" + std::to_string(j); }
// Every third parameter a number of 0-1000, the others strings of up to 64 characters.
bool numeric(int j) { return j % 3 == 0; }

size_t writeModel(const fs::path& file, int params) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataModels>\n  <model>\n";
  out << "    <object base=\"Device.\" minEntries=\"1\" maxEntries=\"1\" version=\"2.0\" access=\"readOnly\">\n"
         "      <description context=\"The top-level object of an invented device.\"/>\n    </object>\n";
  const int objects = (params + kParamsPerObject - 1) / kParamsPerObject;
  int written = 0;
  for (int k = 0; k < objects; ++k) {
    out << "    <object base=\"" << objectBase(k)
        << "\" minEntries=\"0\" maxEntries=\"unbounded\" version=\"2.0\" access=\"readWrite\">\n"
           "      <description context=\"Profile "
        << k << " of an invented service, one of many rows of its table.\"/>\n";
    for (int j = 0; j < kParamsPerObject && written < params; ++j, ++written) {
      out << "      <parameter name=\"" << paramName(j) << "\" version=\"2.0\" access=\"readWrite\">\n"
          << "        <description context=\"Setting " << j << " of profile " << k
          << ": a value that the service reads when the profile is enabled.\"/>\n        <syntax>\n";
      if (numeric(j))
        out << "          <unsignedInt>\n            <size length=\"\" minValue=\"0\" maxValue=\"1000\"/>\n"
               "          </unsignedInt>\n";
      else
        out << "          <string>\n            <size length=\"64\" minValue=\"\" maxValue=\"\"/>\n          </string>\n";
      out << "        </syntax>\n      </parameter>\n";
    }
    out << "    </object>\n";
  }
  out << "  </model>\n</dataModels>\n";
  out.close();
  return static_cast<size_t>(fs::file_size(file));
}

std::vector<_TemplateNode> templateLines(int lines, int params) {
  const int objects = (params + kParamsPerObject - 1) / kParamsPerObject;
  std::vector<_TemplateNode> nodes;
  for (int i = 0; i < lines; ++i) {
    // Spread over the whole model, so that no line finds its object near the start.
    const int k = static_cast<int>((static_cast<long long>(i) * 7919) % objects);
    const int j = i % kParamsPerObject;
    _TemplateNode n;
    n.objectPath = objectInstance(k);
    n.paramName = paramName(j);
    n.paramType = numeric(j) ? "unsignedInt" : "string";
    n.paramValue = numeric(j) ? std::to_string(i % 1000) : "value-" + std::to_string(i);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace

int main(int argc, char** argv) {
  int params = 16000, lines = 300, runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--params")) params = qarv::bench::intArgument(argc, argv, i);
    else if (!std::strcmp(argv[i], "--lines")) lines = qarv::bench::intArgument(argc, argv, i);
    else if (!std::strcmp(argv[i], "--runs")) runs = qarv::bench::intArgument(argc, argv, i);
    else {
      std::fprintf(stderr, "usage: template_check_bench [--params N] [--lines L] [--runs R]\n");
      return 2;
    }
  }
  const fs::path work = fs::temp_directory_path() / ("template_check_bench." + std::to_string(getpid()));
  const fs::path models = work / "datamodel";
  fs::create_directories(models);
  const std::string root = QARV_BENCH_ROOT;
  std::error_code ec;
  fs::copy_file(root + "/datamodel/TR-098.xml", models / "TR-098.xml", ec);
  const size_t bytes = writeModel(models / "TR-181.xml", params);
  const std::string rulesFolder = root + "/configtemplate";
  const std::vector<_TemplateNode> nodes = templateLines(lines, params);
  std::printf("model: %d parameters, %.1f MB; template: %d lines; load %s\n", params, bytes / 1e6, lines,
              qarv::bench::loadAverage().c_str());

  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    std::map<std::string, std::string> labels;
    const auto m0 = qarv::bench::machineTimes();
    const auto t0 = Clock::now();
    const auto check = rules::checkParamValues("WIFI", nodes, labels, rulesFolder, models.string());
    const double ms = msSince(t0);
    if (!check.passed) {
      ++failures;
      std::printf("  check failed: %s\n", check.message.c_str());
    }
    std::printf("check %d: %.1f ms, %.3f ms a line (%s)\n", r + 1, ms, ms / lines,
                qarv::bench::idleAndSteal(m0, qarv::bench::machineTimes()).c_str());
  }

  // The old way: a look-up of its own for each line.
  const int oldLines = std::min(lines, 10);
  const auto t0 = Clock::now();
  for (int i = 0; i < oldLines; ++i) {
    qarv::plugin::DataModelItem item;
    if (!qarv::plugin::FindDataModelParameter(nodes[i].objectPath, nodes[i].paramName, item, models.string()))
      ++failures;
  }
  const double ms = msSince(t0);
  std::printf("a look-up a line (as before): %.1f ms a line over %d lines\n", ms / oldLines, oldLines);
  fs::remove_all(work, ec);
  return failures ? 1 : 0;
}
