#pragma once
// What the plug-in forms do with typed texts before they check and send them. Two counts meet here:
// a request field of the hub holds so many bytes of UTF-8, a database column so many characters. A
// limit is checked in the unit of what stores the text: FitsField for a column's characters within
// the request field's bytes, a plain size() for a field whose bound is the bytes themselves.
#include <QString>
#include <cstddef>
#include <string>

namespace qarv::plugin {

// The UTF-8 bytes of a control's text.
inline std::string Utf8(const QString& text) { return text.toStdString(); }
inline QString QText(const std::string& text) { return QString::fromStdString(text); }

// The UTF-8 text of a memo with each line break as CR LF, as the modules store and count them (a
// byte limit counts a break as two bytes).
std::string WithCrLf(const QString& typed);
// The same for bytes as they are: each line feed not behind a carriage return becomes CR LF.
std::string WithCrLf(const std::string& text);

// Leading and trailing blanks and control characters removed.
std::string TrimText(const std::string& text);
inline std::string TrimText(const QString& text) { return TrimText(Utf8(text)); }

// Whether UTF-8 `text` holds at most `chars` characters (as the column counts) and at most `bytes`
// bytes (as the hub's request field carries it).
bool FitsField(const std::string& text, std::size_t chars, std::size_t bytes);

// The language text `id` as a QString.
QString LangText(unsigned id);

}  // namespace qarv::plugin
