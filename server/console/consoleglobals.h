#pragma once
// Process-wide values of the console: its language, its database pool, its main window and the
// page instances (null until a page is first shown).
#include <QString>

#include "platform/datavault/datavault.h"

class TMainForm;
class TWelcomeForm;
class TConfigurationForm;
class TOnlineUsersForm;
class TTaskProcessForm;
class TAboutForm;

extern int GLanguageID;
extern DbPool* GDbPool;
extern int ShownPageIndex;

extern TMainForm* _MainForm;
extern TWelcomeForm* _WelcomeForm;
extern TConfigurationForm* _ConfigurationForm;
extern TOnlineUsersForm* _OnlineUsersForm;
extern TTaskProcessForm* _TaskProcessForm;
extern TAboutForm* _AboutForm;

// Language text n (empty without a language library).
QString LangText(unsigned id);
// Whether the console has its language library (captions keep their design texts otherwise).
bool HasLangLibrary();
// Shows a message box with caption text 1.
int ShowLangMessage(class QWidget* owner, const QString& text, unsigned type);
