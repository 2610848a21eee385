#include "client/shell/idleclock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// Xlib's event-name macros clash with Qt's event types.
#undef KeyPress
#undef None

IdleClock::IdleClock(QObject* parent) : QObject(parent) {
  lastInput_.start();
  if (QGuiApplication::platformName() == "xcb") {
    Display* display = XOpenDisplay(nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (display && XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
      display_ = display;
    } else if (display) {
      XCloseDisplay(display);
    }
  }
  // Input the client sees counts in any case; it is the measure where X has none.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

IdleClock::~IdleClock() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

unsigned IdleClock::idleMilliseconds() {
  if (source_) return source_();
  if (display_) {
    Display* display = static_cast<Display*>(display_);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info) {
      const bool ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
      const unsigned long idle = info->idle;
      XFree(info);
      if (ok) return static_cast<unsigned>(idle);
    }
  }
  return static_cast<unsigned>(lastInput_.elapsed());
}

bool IdleClock::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
      lastInput_.restart();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
