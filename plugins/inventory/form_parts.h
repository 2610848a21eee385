#pragma once
// Small pieces that the inventory forms share: the red mark of a required field, the message
// boxes with text 1 as caption, and the hub address of the context.
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_text.h"

namespace qarv::inventory {

namespace inventory_forms {

using qarv::plugin::FitsField;
// A text field of the module's device requests, in bytes; the device's columns count characters.
inline constexpr std::size_t kFieldBytes = 256;

inline QLabel* RequiredMark(QWidget* parent) {
  auto* l = new QLabel(QStringLiteral("*"), parent);
  l->setStyleSheet(QStringLiteral("color: red;"));
  return l;
}

// A box with language text `id`, caption text 1 and an OK button.
inline int Box(QWidget* owner, unsigned id, unsigned icon) {
  return vcl::MessageBox(owner, qarv::plugin::LangText(id), qarv::plugin::LangText(1), vcl::MB_OK | icon);
}
inline int Warn(QWidget* owner, unsigned id) { return Box(owner, id, vcl::MB_ICONWARNING); }
inline int Inform(QWidget* owner, unsigned id) { return Box(owner, id, vcl::MB_ICONINFORMATION); }

// A field that only shows a value: button-face colour, no tab stop.
inline void ShowOnly(QWidget* w) {
  w->setFocusPolicy(Qt::NoFocus);
  QPalette p = w->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  w->setPalette(p);
}

// How a message names a device (DeviceLabel of the host's records).
inline std::string DeviceLabel(const DeviceData& d) { return ::DeviceLabel(d.deviceName, MakeDeviceKey(d)); }

// The device of `deviceId` as messages name it, or its id when the client does not hold it.
std::string DeviceLabel(PluginContext& context, int deviceId);

// Enables or disables an edit and paints it in the window or the button-face colour.
inline void Lock(QWidget* w, bool locked) {
  w->setEnabled(!locked);
  QPalette p = w->palette();
  p.setColor(QPalette::Base, locked ? w->palette().color(QPalette::Button) : QColor(Qt::white));
  w->setPalette(p);
}

// Shows a stored value whole: the edit's length limit is for typing, and a value cut on showing
// would be stored cut by the next save.
inline void ShowWhole(QLineEdit* e, const QString& text) {
  if (text.size() > e->maxLength()) e->setMaxLength(static_cast<int>(text.size()));
  e->setText(text);
}

}  // namespace inventory_forms

}  // namespace qarv::inventory
