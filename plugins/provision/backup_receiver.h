#pragma once
// The receiver of the backup files that the provisioning module pushes after a CPE's upload
// (module 3, group 4, command 16): fragments of count, number, file size, path and up to 3850 data
// bytes, on one connection to the client's push listener, never answered.
//
// Easy to get wrong: the path comes from the network. Only the hub may push; the file name must be
// "<OUI>-<serial>.cfg" or ".log"; the folder must be, letter for letter, the folder of one of the
// backup tasks whose files go to this operator (so a push can name no folder of its own), absolute,
// existing, and reached without a symbolic link anywhere on the way, the target included. The bytes
// go to a temporary file that replaces the target only when the whole announced size came in order, so a cut push keeps the older backup.
// A push refused or cut ends with a reset: the pusher counts a file delivered only when the connection
// ended in order after every byte was read, which this receiver lets happen once the file is stored.
#include <functional>
#include <string>
#include <vector>

#include "platform/wirelink/tcp.h"

// The folders of the backup tasks the logged-in operator receives, as the tasks store them (pieces
// joined by "|"); with `reread`, as the hub names them now rather than as they were kept.
using BackupTaskFolders = std::function<std::vector<std::string>(bool reread)>;

namespace qarv::provision {

// The path with every "|" replaced by "//" (a|b|c gives a//b//c); an empty path gives "".
void JoinPathPieces(const std::string& path, std::string& out);

// Receives one pushed file whose first fragment is `packet` (`length` bytes, header included),
// reading the further fragments from the connection. `hubHost` is the hub the client is logged in
// to: a connection from any other address is refused. `taskFolders` is asked once the first
// fragment is read, and asked to read again when the path is not taken (a folder chosen a moment ago). 1 when the file was written whole, else 0; the outcome goes to the client's log.
int ReceivePushedFile(wirelink_server* server, wirelink_conn* connection, const unsigned char* packet, int length,
                      const std::string& hubHost, const BackupTaskFolders& taskFolders);

// The checks of a pushed path, "<folder pieces>|<OUI>-<serial>.cfg|.log", against the task folders:
// true and the file to write when the path is acceptable.
bool AcceptPushedPath(const std::string& path, const std::vector<std::string>& taskFolders, std::string& target);

}  // namespace qarv::provision
