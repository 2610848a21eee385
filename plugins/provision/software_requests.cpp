#include "plugins/provision/software_requests.h"

#include "platform/toolbelt/staged_file.h"
#include "platform/vcl/formmessages.h"
#include "plugins/provision/provision_messages.h"

namespace qarv::provision {

using qarv::plugin::ProgressFn;
using namespace provision_gui;

namespace {

const auto kAddSoftware = message(5, 1, "AddSoftware", 1024, 100);
const auto kAddSoftwareContent = message(5, 2, "AddSoftwareContent", 4096, 100);
const auto kModifySoftware = message(5, 3, "ModifySoftware", 1024, 100);
const auto kDeleteSoftware = message(5, 4, "DeleteSoftware", 4096, 100);
const auto kSoftwareList = message(5, 5, "SoftwareList", 100, 4096);
const auto kSoftwareExport = message(5, 6, "SoftwareExport", 100, 4096);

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
  // The record's size, as the module stored it at the add, says whether the last fragment is partial.
  options.flagBytes = s.size;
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
  return deleteIdsRequest(kDeleteSoftware, hubHost, hubPort, login, ids);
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
  toolbelt::StagedFile file;
  if (!file.open(path)) return 0;
  HubRequest req(hubHost, hubPort, kSoftwareExport);
  qarv::plugin::DownloadOptions options;
  options.progress = postTo(window);
  options.announcedBytes = [&s] { return static_cast<long long>(s.size); };
  long long written = 0;
  const int id = s.id;
  const int read = req.download(
      [&](RequestBody& b) { return b.addInt("ID", id); },
      [&](ReplyFields& r) { return r.readInt("id", s.id) && r.readInt("ContentLen", s.size); },
      [&](const unsigned char* data, int size) {
        if (!file.write(data, static_cast<std::size_t>(size))) return false;
        written += size;
        return true;
      },
      options);
  // A short or long transfer never replaces what the operator had under that name.
  if (read != 1 || written != s.size) return 0;
  return file.commit(path) ? 1 : 0;
}

}  // namespace qarv::provision
