#include "client/common/formhelp.h"

// The help viewer comes with the client's context help; until then a known key opens nothing.
void ShowFormHelp(const std::string& key, const std::map<std::string, std::string>& helpIndex,
                  const std::string& helpFile) {
  (void)helpFile;
  if (helpIndex.find(key) == helpIndex.end()) return;
}

std::string ClientHelpFile(bool chinese) { return chinese ? "client_help_chs.chm" : "client_help_enu.chm"; }
