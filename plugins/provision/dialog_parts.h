#pragma once
// What the deploy and backup dialogs share: message boxes with text 1 as caption, the range check
// of a typed number, UTF-8 byte counts, time texts and the two device status images.
//
// Easy to get wrong: the module counts bytes of UTF-8 where Qt counts characters, and a typed
// number is a whole number only when every character is a digit ("12abc" is no number).
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "plugins/common/device_status_image.h"
#include "plugins/host/plugin_context.h"
#include "plugins/provision/form_parts.h"

class TSelectDeviceForm;

namespace qarv::provision {

namespace provision_forms {


// The text as a whole number when it is one to nine digits with no leading zero ("0" alone is a
// number), else false.
bool ReadWholeNumber(const QString& text, long long& value);

inline std::size_t Utf8Bytes(const QString& text) { return static_cast<std::size_t>(text.toUtf8().size()); }

// A deploy task's name, in UTF-8 bytes: text 49030 says the bound.
inline constexpr std::size_t kTaskNameBytes = 30;
// Text 49030 (buttons and icon `type`) when `name`, the name typed into `edit`, is longer than that:
// the edit takes the focus and the answer is true.
bool refuseLongTaskName(QWidget* form, QWidget* edit, const std::string& name, unsigned type);

// The date-time text of a time in seconds; empty for 0.
QString TimeText(int seconds);

// The image of a device row's status.
using qarv::plugin::DeviceStatusImage;

// Shows the device picker modally, kept in SelectDeviceForm while it exists; on OK `picked` reads it
// before it is destroyed. Something thrown meanwhile is shown and the picker destroyed all the same.
// True when it closed with OK.
bool RunDevicePicker(QWidget* owner, PluginContext* context, const std::function<void(TSelectDeviceForm&)>& picked);

// The edit style that takes digits only.
void DigitsOnly(QLineEdit* edit);

}  // namespace provision_forms

}  // namespace qarv::provision
