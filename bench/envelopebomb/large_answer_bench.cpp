// What the envelope parser spends on a CPE's answer of a whole data model, and on bodies as large
// built to cost more, under the bound the ACS sets (twice MaxAnswerSize's 16 MiB):
//   large_answer_bench [--repeat 5]
// Each body is parsed `repeat` times in a child process of its own; reported: the body's size, the
// outcome, the best wall time of a parse, its time per MB, and the memory the parse added to the
// child's peak (VmHWM after the parse less VmHWM with the body built). Work and memory that grow with
// the bytes and no faster show as columns per MB that stay level from row to row.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/soapcodec/soapcodec.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kHead =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">"
    "<soap:Header><cwmp:ID soap:mustUnderstand=\"1\">1</cwmp:ID></soap:Header><soap:Body>"
    "<cwmp:GetParameterValuesResponse><ParameterList>";
const std::string kTail = "</ParameterList></cwmp:GetParameterValuesResponse></soap:Body></soap:Envelope>";

std::string answer(size_t count, size_t valueBytes, bool typed) {
  const std::string value(valueBytes, 'v');
  std::string s = kHead;
  for (size_t i = 1; i <= count; ++i)
    s += "<ParameterValueStruct><Name>Device.WiFi.AccessPoint." + std::to_string(i) + ".AssociatedDevice.Stats" +
         (typed ? "</Name><Value xsi:type=\"xsd:string\">" : "</Name><Value>") + value + "</Value></ParameterValueStruct>";
  return s + kTail;
}

std::string repeated(const std::string& item, size_t bytes) {
  std::string s = kHead;
  while (s.size() < bytes) s += item;
  return s + kTail;
}

long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Body {
  const char* name;
  std::function<std::string()> make;
};

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));
  const Body bodies[] = {
      {"4,000 parameters of 1,000 bytes", [] { return answer(4000, 1000, true); }},
      {"15,000 parameters of 900 bytes", [] { return answer(15000, 900, true); }},
      {"20,000 parameters of 16 bytes", [] { return answer(20000, 16, true); }},
      {"150,000 compact parameters", [] { return answer(150000, 1, false); }},
      {"30 MB of empty elements", [] { return repeated("<a/>", 30u << 20); }},
      {"30 MB of empty entries", [] { return repeated("<ParameterValueStruct/>", 30u << 20); }},
      {"30 MB of one-byte texts", [] { return repeated("<a>1</a>", 30u << 20); }},
  };
  std::printf("%-34s %9s  %-40s %9s %8s %11s %8s\n", "body", "MB", "outcome", "best ms", "ms/MB", "added MiB",
              "MiB/MB");
  for (const Body& b : bodies) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      cwmp_set_max_envelope_bytes(32u << 20);
      const std::string text = b.make();
      const long before = peakKiB();
      double best = 1e9;
      std::string outcome;
      for (int r = 0; r < repeat; ++r) {
        get_parameter_values_response_struct* s = get_parameter_values_response_struct_new(0);
        size_t remaining = text.size();
        const auto t0 = Clock::now();
        const bool ok = cwmp_parse_rpc_methods("GetParameterValuesResponse", text.c_str(), &remaining, s) != nullptr;
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        outcome = ok ? std::to_string(s->ParameterListCount) + " parameters read" : cwmp_get_last_error();
        get_parameter_values_response_struct_free(s);
      }
      const double mb = text.size() / 1e6, added = (peakKiB() - before) / 1024.0;
      std::printf("%-34s %9.1f  %-40.40s %9.1f %8.1f %11.1f %8.2f\n", b.name, mb, outcome.c_str(), best, best / mb, added,
                  added / mb);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return 0;
}
