#pragma once
// Context help of the client's and the plug-ins' forms: a form passes its help key (a language
// text), the client's help index and the help file of the chosen language to ShowFormHelp
// (platform/htmlhelp), which opens the topic's page from help/<file base name>/.
#include <string>

#include "platform/htmlhelp/helpwindow.h"

// The help file of the language chosen in the client: Chinese or English.
std::string ClientHelpFile(bool chinese);

// The help index file of a language id: client_help_chs.txt for 2052, else client_help_enu.txt.
std::string ClientHelpIndexFile(int languageId);
