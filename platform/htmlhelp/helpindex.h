#pragma once
// Help index files: each line maps a key text to a topic, a page of a help book in the help
// folder. One line: a label, "=", the topic, a tab, a word, a blank and the key.
#include <map>
#include <string>

// Key text to topic; keys compared byte by byte.
using HelpIndex = std::map<std::string, std::string>;

// The help folder, ../help relative to the working directory (the programs run in bin/).
std::string HelpFolder();

// Adds the entries of "<help folder>/<fileName>" to `index`. Per line (a CR before the line end is
// dropped): the topic is what follows the first "=" (the line's start without one) up to the first
// tab (the line's end without one, or when that tab comes before the "="); the key is what follows
// the first blank, the whole line without one. When two lines give one key the first counts. A
// file that cannot be read leaves `index` as it was.
void LoadHelpIndex(HelpIndex& index, const std::string& fileName);

// The cut of one line, as LoadHelpIndex makes it: {key, topic}.
std::pair<std::string, std::string> SplitHelpIndexLine(const std::string& line);
