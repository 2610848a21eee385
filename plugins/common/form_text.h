#pragma once
// What the plug-in forms do with typed texts before they check and send them: the module counts
// bytes of UTF-8, Qt counts characters, so every limit is checked on the UTF-8 bytes.
#include <QString>
#include <string>

namespace qarv::plugin {

// The UTF-8 bytes of a control's text.
inline std::string Utf8(const QString& text) { return text.toStdString(); }
inline QString QText(const std::string& text) { return QString::fromStdString(text); }

// Leading and trailing blanks and control characters removed.
std::string TrimText(const std::string& text);
inline std::string TrimText(const QString& text) { return TrimText(Utf8(text)); }

// The language text `id` as a QString.
QString LangText(unsigned id);

}  // namespace qarv::plugin
