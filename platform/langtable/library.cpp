// The exported lookup of a language library (english.so, chinese.so). Everything else in the
// library is hidden, so two libraries loaded into one process never bind to each other's table.
#include "platform/langtable/texttable.h"

namespace qarv::lang {
const TextTable& QARV_LANG_TABLE();
}

// The text of `id` in `domain` (0 client, 1 server), nullptr when the library does not hold it.
extern "C" __attribute__((visibility("default"))) const char* qarv_language_text(int domain,
                                                                                 unsigned id) {
  using qarv::lang::TextDomain;
  if (domain != static_cast<int>(TextDomain::Client) && domain != static_cast<int>(TextDomain::Server))
    return nullptr;
  return qarv::lang::findText(qarv::lang::QARV_LANG_TABLE(), static_cast<TextDomain>(domain), id);
}
