// The per-thread error text of the codec's last failing operation.
#pragma once

#include <exception>
#include <new>
#include <string_view>

namespace soapcodec {

void clear_error();
// Records why the current operation fails; always returns false so that callers can `return fail(...)`.
bool fail(std::string_view why);
const char *last_error();

// Runs an operation of the C interface: no exception leaves the library.
template <class R, class F>
R guarded(R on_error, F &&operation) noexcept {
    try {
        clear_error();
        return operation();
    } catch (const std::bad_alloc &) {
        fail("out of memory");
    } catch (...) {
        fail("internal error");
    }
    return on_error;
}

}  // namespace soapcodec
