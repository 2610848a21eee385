#pragma once
// Uploaded backup files go back to the operators of the device's backup tasks: pushed to the client of
// a logged-in operator of the task (t_onlineoperator LOGINIP:LISTENPORT) as module 3, group 4, command
// 16 packets of 3850-byte chunks, then removed from the upload folder. Each task's upload of a device
// has its own name there (backupUploadName), so two tasks of one device keep two files.
//
// A file counts as delivered only when the client read all of it and then ended the connection in
// order, which the client does once it stored the file: only then do the device's rows that waited for
// it (kDeviceUploaded) become done and does the file leave. A file that no operator's client took
// stays in the upload folder under its name and is pushed again while an operator of its task is
// logged in (BackupPusher, on the hub); a row whose file is gone fails.
// A push first claims its file (renames it to ".push-<owner>-<n>-<name>", the owner this process's
// identity), so two pushers never push one file twice and a newer upload of the same name is never
// removed.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

namespace provision {

struct BackupReceiver {
  int type = 0;
  std::string backupDir;
  std::string address;
  int port = 0;
  std::string pushSecret;
};

// One file to push: one task's upload of a device (fileName: its place in the upload folder,
// backupUploadName), the clients of that task's operators that may take it (tried in order) and the
// device's row that waits for it.
struct BackupPush {
  int deviceId = 0;
  int taskId = 0;
  std::string oui, serialNumber;
  int type = 0;
  std::string fileName;
  std::vector<BackupReceiver> receivers;
  std::vector<int> waitingTasks;  // tasks whose row of the device holds kDeviceUploaded for this file
};

// The pushes that the device's files in the upload folder make, one per file that a logged-in
// operator's client may take and that no task of the device still waits for (its CPE has not reported
// the upload yet). False when the look-up failed.
bool backupPushesOf(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int deviceId,
                    std::vector<BackupPush>& pushes);
// Pushes the file to the first receiver that takes it whole. The claimed file's path when one did: it
// stays in the folder until settleBackupPush; empty when none did (the file is back under its name),
// also when `*stop` turned true meanwhile.
std::string sendBackupPush(const BackupPush& push, const std::atomic<bool>* stop = nullptr);
// The rows that waited for the delivered file are done, then the claimed file leaves. False (the file
// kept) when the rows could not be written.
bool settleBackupPush(DbConnection* conn, const BackupPush& push, const std::string& claimPath);
// The rows that waited for the file that no receiver took hold kNotTakenYet: the file is the
// operator's data, so it is never dropped unread and is offered again for as long as it takes, while
// an operator of its task is logged in. False when the rows could not be written.
bool noteBackupPushNotTaken(DbConnection* conn, const BackupPush& push);
inline constexpr char kNotTakenYet[] =
    "no operator's client took the file yet: it is offered again while an operator of the task is logged in";
// The owner part of this process's claims: its identity (toolbelt::processIdentity).
const std::string& pushClaimOwner();
// Files claimed by a process that ended during its push go back under their names (a process that
// took its id since does not keep them).
void giveBackAbandonedClaims();
// Rows that wait for an operator's client (kDeviceUploaded) whose file is neither in the upload folder
// nor claimed by a push, nor named by `inPush`, fail with kUploadGone: nothing is left to take.
// False when the rows could not be read or written.
bool failRowsWithoutFile(DbConnection* conn, const std::function<bool(const std::string&)>& inPush);
inline constexpr char kUploadGone[] = "the uploaded file is gone before an operator's client took it";
// Uploads stored under the device's name alone (by an Upload given before each task's upload had a
// place of its own) go to the places of the device's tasks of that kind whose rows wait for a file
// (without one, to those whose rows are pending: their CPE may still report it), then leave. A task's
// own upload already there stands. False when the rows could not be read.
bool adoptDeviceNamedUploads(DbConnection* conn);
// Removes the task's uploads that wait in the folder: no operator can take them once it is gone.
void removeBackupUploads(int taskId);

// A device's outcome for a backup task as its row keeps it. An upload its CPE reported done (kDeviceDone)
// is kDeviceUploaded when the file is in the upload folder (done once an operator's client took it),
// else kDeviceFailed with kNoFileReceived and no fault code; any other outcome stays as it is.
struct BackupRowOutcome {
  int finish = 0;
  int faultCode = 0;
  std::string faultString;
};
BackupRowOutcome backupRowOutcome(DbConnection* conn, int taskId, int deviceId, BackupRowOutcome reported);
inline constexpr char kNoFileReceived[] = "no file received";

// The destination path the client writes to: backupDir, "|", fileName; empty when a piece between
// "|" holds "/", "\", ".." or a control character, or the path is longer than the client takes.
std::string backupDestinationPath(const std::string& backupDir, const std::string& fileName);

std::string uploadFolder();

}  // namespace provision
