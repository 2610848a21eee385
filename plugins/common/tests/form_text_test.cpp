// A memo's line breaks as the modules store and count them: CR LF, whatever the memo's text holds.
#include <gtest/gtest.h>

#include "plugins/common/form_text.h"

namespace {

using qarv::plugin::WithCrLf;

TEST(FormText, EveryLineBreakGoesAsOneCrLf) {
  struct Case {
    const char* name;
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one line", "abc", "abc"},
      {"line feeds", "a\nb\n", "a\r\nb\r\n"},
      {"leading and empty lines", "\n\nx", "\r\n\r\nx"},
      {"a break stored as CR LF", "a\r\nb", "a\r\nb"},
      {"a lone carriage return", "a\rb", "a\rb"},
      {"bytes that are no UTF-8", "caf\xe9\nx", "caf\xe9\r\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithCrLf(c.text), c.sent);
  }
  // A typed text goes as its UTF-8 with the same breaks.
  EXPECT_EQ(WithCrLf(QString::fromUtf8("模板\n二")), "模板\r\n二");
}

}  // namespace
