#pragma once
// Files that CPEs fetch from the file depot's download folder.
//
// A software deploy task keeps its own copy of its image in the folder "tasks" there, named
// "task<ID>-<image name>", so two tasks of one image never share a copy and replacing or deleting one
// task's image cannot take the file from under another task. A configuration file template goes to
// the download folder itself as "<NAME>.cfg": no template name can then be taken for a task's copy.

#include <string>

class TSoftwareLibrary;

namespace provision {

// installRoot()//httproot//download//
std::string downloadFolder();

inline constexpr const char* kTaskCopySubfolder = "tasks";
// downloadFolder()//tasks//
std::string taskCopyFolder();

// "task<taskId>-<softwareName>"; empty when the image name cannot be a file name.
std::string softwareCopyName(int taskId, const std::string& softwareName);
// The copy as named below the download folder in its URL: "tasks/task<taskId>-<softwareName>".
std::string softwareCopyUrlName(int taskId, const std::string& softwareName);

// Gives the task a fresh copy of the image and removes its copies of any other name. false when the
// image file cannot be copied.
bool placeSoftwareCopy(int taskId, const TSoftwareLibrary& software);
// The task's copy of the image, made when missing (a failed earlier copy, a renamed image). The copy's
// name, or empty when there is none and none can be made.
std::string ensureSoftwareCopy(int taskId, const TSoftwareLibrary& software);
// Removes every download copy of the task.
void removeSoftwareCopies(int taskId);

// Copies `from` to `to` through a temporary file in the folder of `to`, so a reader never sees a
// half-written file.
bool copyFileReplacing(const std::string& from, const std::string& to);

}  // namespace provision
