#pragma once
// Texts cut to a number of bytes without splitting a UTF-8 character: the wire readers of the client
// take texts into fixed buffers and refuse a longer one, so every text is cut before it is written.

#include <string>
#include <string_view>

namespace inventory {

std::string fitBytes(std::string_view text, size_t maxBytes);

}  // namespace inventory
