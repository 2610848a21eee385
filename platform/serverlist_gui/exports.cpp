// The library's one form export. Nothing thrown inside leaves the library.
#include <QApplication>
#include <exception>

#include "platform/serverlist_gui/Servernamesettingfrm.h"
#include "platform/vcl/formmessages.h"
#include "platform/vcl/messagebox.h"

namespace qarv::serverlist {

extern "C" {
#pragma GCC visibility push(default)

// Argument 3 is the window to tell about changes (a form that takes window messages), or null.
int CreateServerNameSettingForm(void* languageModule, void* /*application*/, void* window) {
  try {
    auto* target = dynamic_cast<vcl::MessageDispatcher*>(static_cast<QWidget*>(window));
    TServerNameSettingForm form(static_cast<QWidget*>(window), languageModule, target);
    return form.ShowModal() == vcl::mrOk ? 1 : 0;
  } catch (const std::exception& e) {
    vcl::MessageBox(nullptr, QString::fromUtf8(e.what()), QApplication::applicationName(),
                    vcl::MB_OK | vcl::MB_ICONERROR);
  } catch (...) {
  }
  return 0;
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::serverlist
