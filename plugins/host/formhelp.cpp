#include "plugins/host/formhelp.h"

std::string ClientHelpFile(bool chinese) { return chinese ? "client_help_chs.chm" : "client_help_enu.chm"; }

std::string ClientHelpIndexFile(int languageId) {
  return languageId == 2052 ? "client_help_chs.txt" : "client_help_enu.txt";
}
