// TLS settings: the protocol floor of every mode, and the certificate and key blocks of the certificate file.
#include <string>

#include "platform/http/exchange.h"

namespace qarv::http {

std::string tlsPriorities(int mode) {
  // The modes name protocols down to SSL 2; none below TLS 1.2 is offered whatever the mode.
  if (mode < 0 || mode > 6) return {};
  return "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
}

bool splitPem(const std::string& pem, std::string* certificates, std::string* key) {
  certificates->clear();
  key->clear();
  size_t pos = 0;
  while ((pos = pem.find("-----BEGIN ", pos)) != std::string::npos) {
    size_t labelEnd = pem.find("-----", pos + 11);
    if (labelEnd == std::string::npos) return false;
    std::string label = pem.substr(pos + 11, labelEnd - (pos + 11));
    std::string endMark = "-----END " + label + "-----";
    size_t end = pem.find(endMark, labelEnd);
    if (end == std::string::npos) return false;
    end += endMark.size();
    std::string block = pem.substr(pos, end - pos) + "\n";
    if (label == "CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
      *certificates += block;
    } else if (label.size() >= 11 && label.compare(label.size() - 11, 11, "PRIVATE KEY") == 0) {
      if (!key->empty()) return false;  // which key goes with the certificate would be a guess
      *key = block;
    }
    pos = end;
  }
  return !certificates->empty() && !key->empty();
}

}  // namespace qarv::http
