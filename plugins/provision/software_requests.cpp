#include "plugins/provision/software_requests.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/vcl/formmessages.h"
#include "plugins/provision/provision_messages.h"

using qarv::plugin::HubRequest;
using qarv::plugin::ItemListOptions;
using qarv::plugin::ListOptions;
using qarv::plugin::ProgressFn;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;
using namespace provision_gui;

namespace {

const auto kAddSoftware = message(5, 1, "AddSoftware", 1024, 100);
const auto kAddSoftwareContent = message(5, 2, "AddSoftwareContent", 4096, 100);
const auto kModifySoftware = message(5, 3, "ModifySoftware", 1024, 100);
const auto kDeleteSoftware = message(5, 4, "DeleteSoftware", 4096, 100);
const auto kSoftwareList = message(5, 5, "SoftwareList", 100, 4096);
const auto kSoftwareExport = message(5, 6, "SoftwareExport", 100, 4096);

bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

ProgressFn postTo(vcl::FormMessageBridge* window) {
  if (!window) return nullptr;
  return [window](int count, int number) {
    window->post(ProgressMessage, static_cast<std::uintptr_t>(count), static_cast<std::intptr_t>(number));
  };
}

// The fields that AddSoftware and ModifySoftware share, from the version on.
bool addDescribedFields(RequestBody& b, const SoftwareData& s, bool withSize) {
  return b.addText("Version", s.version, kSoftwareNameBytes) && (!withSize || b.addInt("SoftwareSize", s.size)) &&
         b.addText("Suitable", s.suitableDeviceType, kTextBytes) && b.addInt("StorageTime", s.storageTime) &&
         b.addInt("ModifyTime", s.modifyTime) && b.addNullOrText("Description", s.description, kTextBytes);
}

// A file opened for writing beside `path`, removed again unless it is renamed over `path`.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& path) : name_(path + ".partXXXXXX") {
    const int fd = mkstemp(name_.data());
    if (fd >= 0) {
      // The file the operator asked for gets the usual permissions, not the private ones of mkstemp.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
      file_ = fdopen(fd, "wb");
    }
    if (fd >= 0 && !file_) ::close(fd);
    if (!file_) name_.clear();
  }
  ~TemporaryFile() {
    if (file_) std::fclose(file_);
    if (!name_.empty()) std::remove(name_.c_str());
  }
  explicit operator bool() const { return file_ != nullptr; }
  bool write(const unsigned char* data, int size) {
    return std::fwrite(data, 1, static_cast<std::size_t>(size), file_) == static_cast<std::size_t>(size);
  }
  bool commitAs(const std::string& path) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(name_.c_str(), path.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
};

}  // namespace

int addSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, SoftwareData& s) {
  HubRequest req(hubHost, hubPort, kAddSoftware);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("SoftwareName", s.name, kSoftwareNameBytes) &&
               b.addInt("SoftwareType", s.type) && addDescribedFields(b, s, true);
      },
      [&](ReplyFields& r, int& result) {
        int id = 0;
        if (!r.readInt("retcode", result) || !r.readInt("id", id)) return false;
        s.id = id;
        return true;
      });
}

int addSoftwareContentRequest(const std::string& hubHost, int hubPort, const std::string& login,
                              const std::string& path, SoftwareData& s, vcl::FormMessageBridge* window) {
  // The login travels in every fragment: refused here rather than after the first fragments went.
  if (login.size() > static_cast<std::size_t>(kLoginBytes)) return qarv::plugin::kRequestFailed;
  HubRequest req(hubHost, hubPort, kAddSoftwareContent);
  const int id = s.id;
  qarv::plugin::UploadOptions options;
  options.progress = postTo(window);
  return req.upload(
      path,
      [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes) && b.addInt("id", id); },
      [&](ReplyFields& r, int& result) {
        int replied = 0;
        if (!r.readInt("retcode", result) || !r.readInt("id", replied)) return false;
        s.id = replied;
        return true;
      },
      options);
}

int modifySoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, const SoftwareData& s) {
  HubRequest req(hubHost, hubPort, kModifySoftware);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("ID", s.id) &&
               b.addText("SoftwareName", s.name, kSoftwareNameBytes) && b.addInt("SoftwareType", s.type) &&
               addDescribedFields(b, s, false);
      },
      readResult);
}

int deleteSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login,
                          const std::vector<int>& ids) {
  HubRequest req(hubHost, hubPort, kDeleteSoftware);
  ItemListOptions options;
  options.perPacket = kDeleteIdsPerPacket;
  return req.itemList(
      ids.size(), [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes); },
      [&](RequestBody& b, std::size_t i) { return b.addInt("id", ids[i]); }, readResult, options);
}

int querySoftwareListRequest(const std::string& hubHost, int hubPort, std::vector<SoftwareData>& list) {
  HubRequest req(hubHost, hubPort, kSoftwareList);
  ListOptions options;
  options.label = "Parse Software";
  options.pauseMs = 1;
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    SoftwareData s;
                    if (!r.readInt("id", s.id) || !r.readString("name", s.name, kReplyTextCapacity) ||
                        !r.readInt("type", s.type) || !r.readString("version", s.version, kReplyTextCapacity) ||
                        !r.readString("suitableDeviceType", s.suitableDeviceType, kReplyTextCapacity) ||
                        !r.readInt("storageTime", s.storageTime) || !r.readInt("modifyTime", s.modifyTime) ||
                        !r.readString("description", s.description, kReplyTextCapacity))
                      return false;
                    list.push_back(std::move(s));
                    return true;
                  },
                  options);
}

int exportSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& path, SoftwareData& s,
                          vcl::FormMessageBridge* window) {
  TemporaryFile file(path);
  if (!file) return 0;
  HubRequest req(hubHost, hubPort, kSoftwareExport);
  qarv::plugin::DownloadOptions options;
  options.progress = postTo(window);
  long long written = 0;
  const int id = s.id;
  const int read = req.download(
      [&](RequestBody& b) { return b.addInt("ID", id); },
      [&](ReplyFields& r) { return r.readInt("id", s.id) && r.readInt("ContentLen", s.size); },
      [&](const unsigned char* data, int size) {
        if (!file.write(data, size)) return false;
        written += size;
        return true;
      },
      options);
  // A short or long transfer never replaces what the operator had under that name.
  if (read != 1 || written != s.size) return 0;
  return file.commitAs(path) ? 1 : 0;
}
