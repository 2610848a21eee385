#pragma once
// A memo that holds at most so many bytes of UTF-8 itself, as an edit's maximum length stops typing:
// what is typed, pasted or set beyond the bound is cut from the end of what came in, never from the
// text that was there.
#include <cstddef>

class QPlainTextEdit;

namespace qarv::plugin {

void LimitMemoBytes(QPlainTextEdit* memo, std::size_t maxBytes);

}  // namespace qarv::plugin
