#pragma once
// How a dialog opens another: the child goes into its class's exported global while it is shown
// modally, and is destroyed and the global cleared afterwards, also when something throws.
//
// Easy to get wrong: these run inside Qt slots, which must not let an exception out; what is thrown
// is shown in the error box and the opening ends as a cancel.
//   ShowingErrors([&] { auto* f = new TForm(nullptr, context); f->Prepare(); return ShowChild(TFormGlobal, f); });
#include <exception>

#include "platform/vcl/modalresult.h"
#include "plugins/common/form_export.h"

namespace qarv::provision {

// Runs `open` and returns what it returns; after a throw, the error box and vcl::mrCancel.
template <class Fn>
int ShowingErrors(Fn open) {
  try {
    return open();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
    return vcl::mrCancel;
  }
}

// Shows `form` modally as `global`; `after(form, result)` reads the form before it is destroyed.
template <class Form, class After>
int ShowChild(Form*& global, Form* form, After after) {
  global = form;
  return ShowingErrors([&] {
    struct Release {
      Form*& global;
      Form* form;
      ~Release() {
        global = nullptr;
        delete form;
      }
    } release{global, form};
    const int result = form->ShowModal();
    after(*form, result);
    return result;
  });
}

template <class Form>
int ShowChild(Form*& global, Form* form) {
  return ShowChild(global, form, [](Form&, int) {});
}

}  // namespace qarv::provision
