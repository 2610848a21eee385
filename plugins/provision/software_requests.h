#pragma once
// The software library at the provisioning module: add an image and upload its file, change,
// delete, list and download. The two transfers run on the transfer dialog's worker thread and
// report to it only by posted ProgressMessage (first fragment, last, and at most every 2 s).
#include <string>
#include <vector>

#include "plugins/provision/records.h"

namespace vcl {
class FormMessageBridge;
}

namespace qarv::provision {

// The progress of a software transfer: wParam the fragment count, lParam the fragment just sent
// or written (from 1).
constexpr unsigned ProgressMessage = 1124;

// AddSoftware: 1 added, -1 the name is in the library, 0 failed; the module's id goes to s.id.
int addSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, SoftwareData& s);
// AddSoftwareContent: the image file of record s.id; -1 when the file cannot be opened or measured.
// `window` (may be null) receives ProgressMessage.
int addSoftwareContentRequest(const std::string& hubHost, int hubPort, const std::string& login,
                              const std::string& path, SoftwareData& s, vcl::FormMessageBridge* window);
// ModifySoftware: every field but size.
int modifySoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, const SoftwareData& s);
// DeleteSoftware, 300 ids a packet; an empty list is 0 at once.
int deleteSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login,
                          const std::vector<int>& ids);
// SoftwareList appended to `list` (size 0 in every record).
int querySoftwareListRequest(const std::string& hubHost, int hubPort, std::vector<SoftwareData>& list);
// SoftwareExport of s.id into `path`: the bytes go to a temporary file beside it, which replaces
// `path` only when as many bytes came as the module announced (then 1); otherwise `path` is left
// as it was and 0 returned. s.id and s.size take the module's values.
int exportSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& path, SoftwareData& s,
                          vcl::FormMessageBridge* window);

}  // namespace qarv::provision
