#pragma once
// Template content as the boxes show it and back, byte for byte. The format is 8-bit text: a value
// in a legacy code page (an SSID, say) must reach the module as the bytes it was.
//
// Easy to get wrong: converting with QString::fromStdString / toStdString turns every byte that is
// no UTF-8 into U+FFFD for good. Here such a byte shows as one character of U+F780..U+F7FF (a
// private-use block) and turns back into the byte; UTF-8 text shows and saves as before.
//   QString shown = ContentQText(bytes);   // "caf\xe9" -> "caf" + U+F7E9
//   ContentBytes(shown) == bytes;          // always, for any bytes
#include <QString>
#include <string>

namespace qarv::provision {

namespace provision_forms {

QString ContentQText(const std::string& bytes);
std::string ContentBytes(const QString& text);

}  // namespace provision_forms

}  // namespace qarv::provision
