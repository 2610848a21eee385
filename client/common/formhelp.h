#pragma once
// Context help of the client's and the plug-ins' forms: a form passes its help key (a language
// text), the client's help index and the help file of the chosen language.
#include <map>
#include <string>

// Opens the topic that `helpIndex` maps `key` to in the help file "../help/" + `helpFile`; does
// nothing when the key is not in the index.
void ShowFormHelp(const std::string& key, const std::map<std::string, std::string>& helpIndex,
                  const std::string& helpFile);

// The help file of the language chosen in the client: Chinese or English.
std::string ClientHelpFile(bool chinese);
