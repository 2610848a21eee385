#pragma once
// Tool tips show rich text whenever a text looks like markup; a tip built from what a CPE or a
// stored record says is shown as it stands instead, line breaks kept.
#include <QString>

namespace vcl {

inline QString PlainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
}

}  // namespace vcl
