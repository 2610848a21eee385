#include "platform/langtable/builtin.h"

namespace qarv::lang {

const TextTable& table_english();

const char* builtinEnglishText(TextDomain domain, std::uint32_t id) {
  return findText(table_english(), domain, id);
}

}  // namespace qarv::lang
