#pragma once
// How a dialog opens another: the child goes into its class's exported global while it is shown
// modally, and is destroyed and the global cleared afterwards, also when something throws.

namespace qarv::provision {

template <class Form>
int ShowChild(Form*& global, Form* form) {
  global = form;
  try {
    const int result = form->ShowModal();
    global = nullptr;
    delete form;
    return result;
  } catch (...) {
    global = nullptr;
    delete form;
    throw;
  }
}

}  // namespace qarv::provision
