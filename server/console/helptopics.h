#pragma once
// Context help of the console: the topic map read from ../help/server_help_enu.txt (or _chs),
// and the help window that shows a topic's page from the help folder.
#include <map>
#include <string>

using HelpTopicMap = std::map<std::string, std::string>;

// The help folder, ../help relative to the working directory.
std::string HelpFolder();

// Adds the topics of the file "<help folder>/<fileName>": per line, the topic is what follows
// the first "=" up to the first tab, the key what follows the first blank; the first line of a
// key wins. A file that cannot be read leaves the map as it was.
void LoadHelpTopics(const std::string& fileName, HelpTopicMap& topics);

// The page that the help file `chmName` shows for `topic`: "<help folder>/<chm base name>/<topic>".
std::string HelpPagePath(const std::string& chmName, const std::string& topic);

// Opens the help window at the key's topic; nothing when the key has no topic. Returns the page
// shown, or the empty text.
std::string ShowFormHelp(const std::string& key, const HelpTopicMap& topics, const std::string& chmName);
