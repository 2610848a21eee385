// Memory owned by a codec structure: the blocks of its lists and the texts a parse copied.
#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/soapcodec/cwmp_types.h"

struct cwmp_pool {
    std::vector<void *> blocks;
    cwmp_pool() = default;
    cwmp_pool(const cwmp_pool &) = delete;
    cwmp_pool &operator=(const cwmp_pool &) = delete;
    ~cwmp_pool() {
        for (void *b : blocks) std::free(b);
    }
};

namespace soapcodec {

// Zeroed memory for count entries owned by head's structure; throws std::bad_alloc.
void *pool_alloc(cwmp_struct_head *head, std::size_t count, std::size_t size);

// A zero-terminated copy of s owned by head's structure; throws std::bad_alloc.
cwmp_text pool_text(cwmp_struct_head *head, std::string_view s);

// Hands every block of from's pool over to into's pool (from's pool is then gone); throws before
// changing anything when memory runs out.
void pool_adopt(cwmp_struct_head *into, cwmp_struct_head *from);

template <class Item>
Item *pool_list(cwmp_struct_head *head, std::size_t count) {
    return static_cast<Item *>(pool_alloc(head, count, sizeof(Item)));
}

}  // namespace soapcodec
