#include "server/console/consoleglobals.h"

#include "platform/vcl/messagebox.h"
#include "server/common/langlib.h"

int GLanguageID = 2052;
DbPool* GDbPool = nullptr;
int ShownPageIndex = -1;

TMainForm* _MainForm = nullptr;
TWelcomeForm* _WelcomeForm = nullptr;
TConfigurationForm* _ConfigurationForm = nullptr;
TOnlineUsersForm* _OnlineUsersForm = nullptr;
TTaskProcessForm* _TaskProcessForm = nullptr;
TAboutForm* _AboutForm = nullptr;

QString LangText(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

bool HasLangLibrary() { return LangLibraryLoaded(); }

int ShowLangMessage(QWidget* owner, const QString& text, unsigned type) {
  return vcl::MessageBox(owner, text, LangText(1), type);
}
