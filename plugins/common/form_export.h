#pragma once
// The frame of every plug-in form export and the library entry. An export keeps the language
// library it was given, builds its form with the client context, shows it modally and destroys it.
// Easy to get wrong: nothing thrown inside may cross the library boundary; the export shows it in
// an error box, leaves the form pointer null and returns 0.

#include <exception>
#include <functional>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"

class QWidget;

namespace qarv::plugin {

// The language library the last form export of this plug-in received (null: none, the forms keep
// their English captions).
void* LanguageModule();

// Steps 1 and 2 of every export: keep the language library for the texts of the plug-in's forms.
void BeginFormExport(void* languageModule, void* hostApplication);

// The owner of an export's form: the client's window when there is one.
QWidget* FormOwner(PluginContext* context);

// Shows what was thrown in an error box under the application's title (a full stop added when the
// message ends in a character that sorts after it) and returns 0.
int ShowExportFailure(std::exception_ptr failure);

// The whole export for form class Form, constructed as Form(owner, context) and derived from
// vcl::ModalForm: 1 when it ended with OK, else 0; `pointer` holds the form while it exists.
template <class Form>
int RunFormExport(void* languageModule, void* hostApplication, void* context, Form*& pointer) {
  try {
    BeginFormExport(languageModule, hostApplication);
    auto* ctx = static_cast<PluginContext*>(context);
    pointer = new Form(FormOwner(ctx), ctx);
    const int modal = pointer->ShowModal();
    Form* done = pointer;
    pointer = nullptr;
    delete done;
    return modal == vcl::mrOk ? 1 : 0;
  } catch (...) {
    Form* failed = pointer;
    pointer = nullptr;
    try {
      delete failed;
    } catch (...) {
    }
    return ShowExportFailure(std::current_exception());
  }
}

// The export of a form that this build of the plug-in does not hold yet: tells the operator in a
// box owned by the client's window that the form named `caption` is not available, and returns 0.
int FormNotAvailable(void* languageModule, void* hostApplication, void* context, const char* caption);

// A form that another form opens: built by `make` (Form* make()), shown modally while `pointer`
// holds it, then destroyed and the pointer cleared. What is thrown while it is built or shown is
// shown as above and gives mrCancel; otherwise the modal result.
template <class Form, class Make>
int ShowHeldForm(Form*& pointer, Make&& make) {
  try {
    pointer = make();
    const int modal = pointer->ShowModal();
    Form* done = pointer;
    pointer = nullptr;
    delete done;
    return modal;
  } catch (...) {
    Form* failed = pointer;
    pointer = nullptr;
    try {
      delete failed;
    } catch (...) {
    }
    ShowExportFailure(std::current_exception());
    return vcl::mrCancel;
  }
}

// Runs any other export body (push hooks, helpers) so that nothing thrown leaves the library:
// the failure is shown as above and `onFailure` is returned.
int GuardedExport(const std::function<int()>& body, int onFailure = 0);

}  // namespace qarv::plugin

extern "C" {
// The library entry of every plug-in. Reason 0 is the unload; the application object of the
// client is never swapped on this platform, so there is nothing to hand back. Returns 1.
int DllEntryPoint(void* module, unsigned long reason, void* reserved);
}
