#pragma once
// The image a device list shows for a device's status: online (status 1) or any other status.
#include <QPixmap>

namespace qarv::plugin {

const QPixmap& DeviceStatusImage(int status);

}  // namespace qarv::plugin
