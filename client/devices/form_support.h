#pragma once
// Small shared pieces of the device-view forms: language texts as QStrings and message boxes
// captioned with a language text.
#include <QString>
#include <string>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"

class PluginContext;

namespace devices {

inline QString Text(unsigned id) { return QString::fromStdString(LoadLangString(id)); }
// Sets a caption from a language text when a language library is loaded; else the design caption stays.
template <class Widget>
void Caption(Widget* w, unsigned id) {
  if (LangLibraryLoaded()) w->setText(Text(id));
}
inline int Box(QWidget* owner, unsigned textId, unsigned type, unsigned captionId = 1) {
  return vcl::MessageBox(owner, Text(textId), Text(captionId), type);
}
// Whether the operator holds the right (exact text).
bool HasRight(const PluginContext& ctx, const std::string& right);

}  // namespace devices
