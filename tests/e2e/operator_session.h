#pragma once
// The operator's side of the hub protocol for the end-to-end tests: requests built as the plug-ins
// build them, one connection per request, the acting operator's login name in every change.
#include <memory>
#include <string>
#include <vector>

#include "platform/wirelink/packet_writer.h"
#include "tests/support/hubclient.h"

namespace e2e {

using qarv::packet::PacketWriter;
using qarv::test::Packet;

// A request packet to fill with fields: kind, module, group, command, 0, reply-wanted flag.
std::unique_ptr<PacketWriter> request(int module, int group, int command, int kind = 1, int replyWanted = 1);
// The first `n` INTEGERs of a reply body; fewer when the body holds fewer.
std::vector<int> leadingInts(const Packet& reply, int n);

class OperatorSession {
 public:
  OperatorSession(int hubPort, std::string login) : port_(hubPort), login_(std::move(login)) {}
  const std::string& login() const { return login_; }

  // UserLogin with the push listener's port; the result code (1 logged in), -1 without reply. The
  // requests that follow open with the new session's secret.
  int logIn(const std::string& password, int listenPort);
  // DeleteOnlineOperator of the session logIn made; the result code.
  int logOut();
  // One request and its reply: the reply's first `n` INTEGERs, empty when none came.
  std::vector<int> ask(PacketWriter& w, int n);
  // A file sent in 4050-byte fragments (kind 4: packet total, packet number, login name, `ownInts`,
  // the chunk); the reply's first `n` INTEGERs.
  std::vector<int> upload(int module, int group, int command, const std::vector<int>& ownInts,
                          const std::string& data, int n);
  // A list reply read to the packet whose number equals its count.
  std::vector<Packet> askList(PacketWriter& w);

  // ---- the libraries and tasks, as the provisioning plug-in makes them; 0 when refused ----
  // A firmware image (type 1) added to the software library and its bytes sent: its id.
  int addSoftware(const std::string& name, const std::string& bytes);
  // A configuration template (type 0: lines, 1: a whole file) and its content: its id.
  int addTemplate(const std::string& name, int type, const std::string& content);
  // A configuration deploy task of the template for the devices, started at once: 1 when made.
  int deployTemplate(const std::string& templateName, int templateId, const std::string& taskName,
                     const std::vector<int>& deviceIds);
  // A software deploy task of the image for the devices, started at once: the task's id.
  int deploySoftware(const std::string& softwareName, int softwareId, const std::string& taskName,
                     const std::vector<int>& deviceIds);
  // A configuration backup task of the devices into the client's folder (stored form "C:|backup"): its id.
  int backupTask(const std::string& taskName, const std::string& dir, const std::vector<int>& deviceIds);

 private:
  int port_;
  std::string login_;
  int sessionId_ = 0;
};

}  // namespace e2e
