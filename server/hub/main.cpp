// The hub: "hub <show window> <report to console> <language id>", run in the program's folder.
#include <memory>

#include "server/common/processshell.h"
#include "server/common/serverentry.h"
#include "server/hub/Corefrm.h"

int main(int argc, char** argv) {
  return runServiceWindowProgram(argc, argv, WM_HUB_START_RESULT, [] { return std::make_unique<TCoreForm>(); });
}
