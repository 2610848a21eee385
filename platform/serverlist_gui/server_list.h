#pragma once
// The known servers of the login history file: section SrvAmount (Count) and one section Server n
// (Name, IP, Port) per server, n counted from 1.
#include <string>
#include <vector>

namespace qarv::serverlist {

struct ServerEntry {
  std::string name;
  std::string ip;
  std::string port;
};

// The servers as stored; empty when the file cannot be read.
std::vector<ServerEntry> loadServerList(const std::string& path);
// Appends a server (creating the file when missing); its number, 0 when it could not be saved.
int addServer(const std::string& path, const ServerEntry& entry);
// Replaces server n; false when n is not a stored server or the file could not be saved.
bool modifyServer(const std::string& path, int n, const ServerEntry& entry);
// Removes server n; the servers behind it move one number down. False as for modifyServer.
bool deleteServer(const std::string& path, int n);

}  // namespace qarv::serverlist
