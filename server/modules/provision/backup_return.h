#pragma once
// Uploaded backup files go back to the operators of the device's backup tasks: pushed to the client of
// a logged-in operator (t_onlineoperator LOGINIP:LISTENPORT) as module 3, group 4, command 16 packets
// of 3850-byte chunks, then removed from the upload folder.
//
// A file that no operator's client took stays in the upload folder and is pushed at the next chance:
// the device's next completed transfer, or pushPendingBackupFiles, which the backup poll calls.
// A push first claims its file (renames it to ".push-<pid>-<n>-<name>"), so the hub and the CWMP
// endpoint never push one file twice and a newer upload of the same name is never removed.

#include <string>

#include "platform/datavault/datavault.h"

// Called by the CWMP endpoint when the device reports a finished transfer. 1 when the look-up ran
// (whatever was pushed), 0 without connection or when it failed.
int backupComplete(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int deviceId);

// Pushes every backup file still waiting in the upload folder whose task has an operator logged in,
// after giving back the files of pushes whose process ended midway. The number of files pushed.
int pushPendingBackupFiles(DbConnection* conn);

namespace provision {

// Pushes installRoot()//httproot//upload//<OUI>-<serial><ext> to one client, whose session's
// PUSHSECRET opens the push; true when every packet went out (the file is then removed). Refuses a
// file name or destination path that is not made of plain pieces.
bool ExportConfigFile(const std::string& clientAddress, int listenPort, const std::string& pushSecret,
                      const std::string& oui, const std::string& serialNumber, const std::string& backupDir,
                      int taskType);

// The destination path the client writes to: backupDir, "|", fileName; empty when a piece between
// "|" holds "/", "\", ".." or a control character, or the path is longer than the client takes.
std::string backupDestinationPath(const std::string& backupDir, const std::string& fileName);

std::string uploadFolder();

}  // namespace provision
