#pragma once
// The inventory plug-in library's exported form pointers. The client's push listener calls the
// hook of the library it loaded, which reads the library's own pointers; a test that builds a
// form from its linked copy of the plug-in's code points the library's pointer at that form.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/testenv.h"

namespace inventory_test {

template <class Receiver>
Receiver*& LibraryFormPointer(const char* name) {
  static Receiver* none = nullptr;
  void* lib = dlopen((qarv::test::root() + "/bin/inventory_gui.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* pointer = lib ? dlsym(lib, name) : nullptr;
  if (!pointer) {
    ADD_FAILURE() << "inventory_gui.so does not export " << name;
    return none;
  }
  return *static_cast<Receiver**>(pointer);
}

}  // namespace inventory_test
